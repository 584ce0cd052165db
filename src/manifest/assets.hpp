#pragma once
// The embedded front end: a constant table of Brotli-compressed files keyed by
// path, with the script hashes the page's security policy admits.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::manifest {

struct AssetEntry {
    std::string_view key;  // "/fonts.css", "/assets/index-abc.js"
    const unsigned char* data;
    std::size_t size;
};

struct PageHashes {
    std::string_view key;                      // an HTML asset
    std::span<const std::string_view> hashes;  // its inline scripts' hashes
};

// A view over constant data: the generated table, or a fixture in tests.
struct AssetTable {
    std::span<const AssetEntry> entries;       // sorted by key
    std::span<const std::string_view> script_hashes;
    std::span<const PageHashes> pages;         // sorted by key

    // The plain bytes of exactly this key; nothing when absent or undecodable.
    std::optional<std::string> lookup(std::string_view key) const;
    // The hash sources for a page: every script hash, then the page's own.
    std::vector<std::string_view> page_hashes(std::string_view html_key) const;
};

// The table compiled into the program.
const AssetTable& embedded_assets();

// Decompresses a Brotli stream through 4 KiB windows; nothing on bad data.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

struct AssetResponse {
    int status = 200;
    std::string body;
    std::string mime;
    std::map<std::string, std::string> headers;  // Content-Security-Policy, Access-Control-Allow-Origin
};

// Answers a request of the application's own scheme: path fallbacks, MIME type
// and, for HTML, the policy header with the script hashes.
AssetResponse serve(const AssetTable& table, std::string_view uri, std::string_view policy,
                    std::string_view origin);

// The request path as a table key, before fallbacks ("/" + decoded path, or "/index.html").
std::string request_key(std::string_view uri);
std::string mime_type(std::string_view path, std::string_view bytes);
std::string content_security_policy(std::string_view policy, const std::vector<std::string_view>& script_hashes);

}  // namespace tessel::manifest
