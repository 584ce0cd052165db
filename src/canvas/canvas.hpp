#pragma once
// The Canvas client of the native half: the API proxy behind "canvas_request"
// and the file download behind "canvas_download". The token is read here and
// sent only to the Canvas API, never to the front end or a file host.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/confine.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "net/client.hpp"
#include "net_guard/url.hpp"

namespace tessel::canvas {

using Query = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds REQUEST_LIMIT{25000};
inline constexpr std::chrono::milliseconds DOWNLOAD_READ_LIMIT{25000};
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 209715200;  // 200 MiB
inline constexpr int MAX_DOWNLOAD_REDIRECTS = 5;
inline constexpr std::size_t ERROR_BODY_CHARS = 2000;
// A page of a hundred records with their descriptions is a few megabytes at
// most; a reply past this is not one Canvas meant, and reading it whole would
// hold it all in memory before the JSON reader even starts.
inline constexpr std::uint64_t MAX_REPLY_BYTES = 33554432;  // 32 MiB

inline constexpr const char* NO_TOKEN = "Add your Canvas token in Settings";
inline constexpr const char* BAD_BASE_URL = "Invalid Canvas base URL in Settings";
inline constexpr const char* BAD_METHOD = "Unsupported Canvas method";
inline constexpr const char* BAD_PATH = "Invalid Canvas API path";
inline constexpr const char* TOKEN_REJECTED = "Canvas rejected the token (401). Check it in Settings or make a new one.";
inline constexpr const char* FILE_LOCKED = "That file is locked in Canvas";
inline constexpr const char* FILE_TOO_LARGE = "That file is larger than 200 MB";
inline constexpr const char* UNEXPECTED_HOST = "Canvas sent a download link to an unexpected host";
inline constexpr const char* DEST_REFUSED = confine::DEST_REFUSED;

// A reply left unread past the limit fails as any reply that could not be
// read does: "Couldn't reach {host} (reply larger than {n} MB)". Syncing again
// is the student's only move; a new token would not change the reply.
std::string reply_too_large(std::string_view host, std::uint64_t max_bytes);
// Likewise a reply nested past the depth limit: "Couldn't reach {host} (reply
// nested more than 256 levels deep)".
std::string reply_too_deep(std::string_view host);

struct CanvasResponse {
    std::uint16_t status = 0;
    OrderedJson body;
    std::optional<std::string> link;
    bool operator==(const CanvasResponse&) const = default;
};

// {"status", "body", "link"} in that order.
OrderedJson to_json(const CanvasResponse& response);

struct DownloadResult {
    std::string path;
    std::uint64_t bytes = 0;
    std::string content_type;
    bool operator==(const DownloadResult&) const = default;
};

// {"path", "bytes", "content_type"} in that order.
OrderedJson to_json(const DownloadResult& result);

// ---- API proxy -----------------------------------------------------------

// Body of "canvas_request": base URL from the settings, token from the
// keychain, then request(). Blocking; runs on a task thread.
Result<CanvasResponse> canvas_request(const std::string& method, const std::string& path, const Query& query);

// Reading stops once the reply passes `max_reply_bytes` (announced or received).
Result<CanvasResponse> request(const std::string& token, const std::string& method, const std::string& path,
                               const Query& query, const net_guard::Url& base_url,
                               std::uint64_t max_reply_bytes = MAX_REPLY_BYTES);

// The Canvas base URL of the settings: https, a Canvas host, no user,
// password, query or fragment, and no path beyond "/".
Result<net_guard::Url> parse_base_url(std::string_view text);

bool allowed_canvas_host(std::string_view host);

// The request URL for an API path under "/api/v1/" on the base URL's host,
// with the query pairs form-encoded.
Result<std::string> build_url(const net_guard::Url& base_url, std::string_view path, const Query& query);

// Strips a leading "while(1);", parses the JSON and applies the status rules;
// `host` names the server in the sentence for a reply nested too deep.
Result<CanvasResponse> into_response(std::string_view host, std::uint16_t status, std::optional<std::string> link,
                                     std::string_view path, std::string_view body);

// The header's value when every byte is a tab or visible ASCII; else none.
std::optional<std::string> header_str(const std::vector<net::Header>& headers, std::string_view name);

// ---- File download -------------------------------------------------------

struct DownloadLimits {
    std::uint64_t max_bytes = MAX_DOWNLOAD_BYTES;
    std::chrono::milliseconds read_limit = DOWNLOAD_READ_LIMIT;
};

// Body of "canvas_download". Blocking; runs on a task thread.
Result<DownloadResult> canvas_download(std::uint64_t file_id, const std::string& dest_dir,
                                       const std::optional<std::string>& filename);

Result<DownloadResult> download(const std::string& token, const net_guard::Url& base_url, std::uint64_t file_id,
                                const std::filesystem::path& dest_dir, const std::optional<std::string>& filename,
                                const std::vector<std::filesystem::path>& roots, const DownloadLimits& limits = {});

// Accepted, or the refusal sentence for this hop.
Result<void> download_url_ok(const net_guard::Url& url, std::string_view canvas_host);

bool allowed_download_host(std::string_view host, std::string_view canvas_host);

// Refuses a symbolic link at the path (which is never followed), saying so.
Result<void> refuse_symlink(const std::filesystem::path& path);

std::string sanitize_filename(std::string_view name, std::uint64_t file_id);

// A download's temporary file while it streams: "." + name + ".tmp-" + the
// process id + "-" + a random number in the destination folder, hidden and so
// passed by the folder walks, cleared like any temporary file of a process
// that has gone, and a name no file of the student's is ever taken for.
struct PartFile {
    std::filesystem::path path;
    int fd = -1;
};
// A new such file for writing only (never an existing file or a link), 0666
// before the creation mask; or "Couldn't write the file (...)".
Result<PartFile> open_part_file(const std::filesystem::path& folder, std::string_view name);

// "{stem}-{suffix}{ext}", the extension being the part from the last "."
// (a name starting with its only "." has none).
std::string numbered_name(std::string_view name, std::string_view suffix);
// Moves the finished temporary file to the first free name of the name,
// "{stem}-2{ext}" up to "-99", then "{stem}-{milliseconds}{ext}"; never
// replaces anything. The path it took, or "Couldn't write the file ({})".
Result<std::filesystem::path> place_at_free_name(const std::filesystem::path& part,
                                                 const std::filesystem::path& folder, const std::string& name);

}  // namespace tessel::canvas
