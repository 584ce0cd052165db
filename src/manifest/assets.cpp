/*
 * Serves the embedded front end for the application's own scheme. serve turns a request URI into a
 * table key with request_key and tries that key plus three fallbacks through AssetTable::lookup,
 * which binary-searches the sorted entries and Brotli-decompresses the hit. mime_type then types
 * the body, sniffing leading signatures before the extension table. For HTML,
 * content_security_policy rebuilds the policy string, adding the hashes page_hashes collects for
 * the page that answered. Only the constant table passed in is read, and each request decompresses
 * its asset again.
 */
#include "manifest/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "core/ascii.hpp"

namespace tessel::manifest {

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    out.reserve(size);
    std::array<uint8_t, 4096> window{};
    // in_left and in carry unread input between decoder calls; consumed marks how far into data
    // the chunks have reached.
    size_t in_left = 0;
    const uint8_t* in = data;
    size_t consumed = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (true) {
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            // All input is fed but the decoder still wants more, meaning the stream is truncated.
            // The loop ends and the function returns nothing; zero-length input ends here at once.
            if (consumed >= size) break;
            in_left = std::min<size_t>(4096, size - consumed);
            in = data + consumed;
            consumed += in_left;
        }
        uint8_t* next_out = window.data();
        size_t out_left = window.size();
        // On NEEDS_MORE_OUTPUT, in and in_left keep their place, so the next turn continues the
        // same chunk into a fresh window.
        result = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(window.data()), window.size() - out_left);
        if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && in_left > 0) {
            // Rewinding consumed makes the next chunk start at the first unread byte rather than
            // skipping it.
            consumed -= in_left;  // unread input goes back into the next window
            in_left = 0;
        }
    }
    // The decoder is destroyed on every path after creation, including errors.
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
    // Relies on entries being sorted by plain string_view order; an unsorted table makes existing
    // keys miss.
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == entries.end() || it->key != key) return std::nullopt;
    // A key whose data fails to decompress also yields nothing, just as if the key were absent.
    return brotli_decompress(it->data, it->size);
}

std::vector<std::string_view> AssetTable::page_hashes(std::string_view html_key) const {
    std::vector<std::string_view> out(script_hashes.begin(), script_hashes.end());
    for (const auto& page : pages)
        if (page.key == html_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view in) {
    std::string bytes;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
            // For example, "%2F" becomes byte 0x2F. An escape without two hex digits, like "%zz",
            // is copied literally.
            bytes += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            bytes += in[i];
        }
    }
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Sequence length comes from the lead byte's high bits; 0 marks a stray continuation or an
        // invalid lead byte.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= bytes.size();
        // Only the continuation bytes' 10xxxxxx pattern is checked, so "%C3%A9" is kept as two
        // bytes, while "%FF" becomes U+FFFD.
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 2;
        if (ok) {
            out.append(bytes, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return out;
}

// "tessel://localhost/a/b?x#y" -> "/a/b"; a bare path is taken as it is.
std::string_view path_of(std::string_view uri) {
    if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
        uri.remove_prefix(scheme + 3);
        auto slash = uri.find('/');
        // A URI with a scheme but no slash after the host has an empty path, which request_key
        // maps to "/index.html".
        uri = slash == std::string_view::npos ? std::string_view{} : uri.substr(slash);
    }
    auto cut = uri.find_first_of("?#");
    if (cut != std::string_view::npos) uri = uri.substr(0, cut);
    return uri;
}

bool starts_with_signature(std::string_view bytes, std::string_view sig) { return bytes.substr(0, sig.size()) == sig; }

// Leading-signature sniffing for the kinds the front end ships.
std::optional<std::string> sniff(std::string_view bytes) {
    if (starts_with_signature(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_signature(bytes, "wOF2") || starts_with_signature(bytes, "wOFF")) return "application/font-woff";
    if (starts_with_signature(bytes, "GIF8")) return "image/gif";
    if (starts_with_signature(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with_signature(bytes, "%PDF-")) return "application/pdf";
    size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\t')) ++i;
    std::string head;
    for (size_t k = i; k < bytes.size() && k < i + 14; ++k) head += ascii::lower(static_cast<char>(bytes[k]));
    // "<!doctype html" is exactly 14 characters, hence the 14-byte head; leading spaces, tabs and
    // line breaks are skipped first.
    if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
    return std::nullopt;
}

std::string by_extension(std::string_view path) {
    auto dot = path.rfind('.');
    // The extension is taken after the last dot anywhere in the path and compared
    // case-sensitively. "/a.b/c" gives "b/c", which matches nothing.
    std::string ext = dot == std::string_view::npos ? std::string{} : std::string(path.substr(dot + 1));
    static const std::pair<const char*, const char*> TABLE[] = {
        {"css", "text/css"},   {"less", "text/css"},         {"sass", "text/css"},
        {"styl", "text/css"},  {"csv", "text/csv"},          {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},                 {"js", "text/javascript"},
        {"mjs", "text/javascript"},                          {"json", "application/json"},
        {"jsonld", "application/ld+json"},                   {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},                 {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},                            {"txt", "text/plain"},
    };
    for (auto& [e, m] : TABLE)
        if (ext == e) return m;
    // Unknown or missing extensions are typed text/html, which is why serve attaches the policy to
    // them.
    return "text/html";
}

}  // namespace

std::string request_key(std::string_view uri) {
    std::string path(path_of(uri));
    // Only one trailing slash is dropped, so "/docs/" and "/docs" share the key "/docs".
    if (!path.empty() && path.back() == '/') path.pop_back();
    std::string decoded = percent_decode(path);
    if (decoded.empty()) return "/index.html";
    // A leading slash is removed and then restored, so "a" and "/a" both give "/a".
    if (decoded.front() == '/') decoded.erase(0, 1);
    return "/" + decoded;
}

std::string mime_type(std::string_view path, std::string_view bytes) {
    // A path ending ".svg" is typed image/svg+xml whatever its bytes, before any sniffing.
    if (path.ends_with(".svg")) return "image/svg+xml";
    if (auto sniffed = sniff(bytes)) return *sniffed;
    return by_extension(path);
}

std::string content_security_policy(std::string_view policy, const std::vector<std::string_view>& script_hashes) {
    std::string out;
    size_t start = 0;
    // Using <= lets the last directive, which has no trailing ';', be read; a trailing ';' just
    // produces an empty directive, which is skipped.
    while (start <= policy.size()) {
        size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = policy.substr(start, end - start);
        while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
        while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
        start = end + 1;
        if (directive.empty()) continue;
        std::vector<std::string> words;
        size_t w = 0;
        while (w <= directive.size()) {
            size_t sp = directive.find(' ', w);
            if (sp == std::string_view::npos) sp = directive.size();
            // Runs of spaces give empty words, which are dropped, so the output has single spaces
            // and "; " separators.
            if (sp > w) words.emplace_back(directive.substr(w, sp - w));
            w = sp + 1;
        }
        if (words.empty()) continue;
        if (words[0] == "script-src" && !script_hashes.empty()) {
            // For example, "script-src 'none'" with hash 'sha256-x' gives "script-src 'self'
            // 'none' 'sha256-x'". When there is no script-src directive, none is added.
            if (std::find(words.begin() + 1, words.end(), "'self'") == words.end()) words.insert(words.begin() + 1, "'self'");
            for (auto h : script_hashes) words.emplace_back(h);
        }
        if (!out.empty()) out += "; ";
        for (size_t k = 0; k < words.size(); ++k) {
            if (k) out += ' ';
            out += words[k];
        }
    }
    return out;
}

AssetResponse serve(const AssetTable& table, std::string_view uri, std::string_view policy, std::string_view origin) {
    AssetResponse response;
    // Set before lookup, so even the 500 response carries it.
    response.headers["Access-Control-Allow-Origin"] = std::string(origin);
    const std::string key = request_key(uri);
    // "/index.html" comes last, so any unmatched path gets the index page. A 500 is returned only
    // when the index itself is missing or undecodable.
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    std::optional<std::string> body;
    std::string hit;
    for (const auto& candidate : candidates) {
        body = table.lookup(candidate);
        if (body) {
            hit = candidate;
            break;
        }
    }
    if (!body) {
        response.status = 500;
        response.body = "asset not found: " + key;
        response.mime = "text/plain";
        return response;
    }
    response.body = std::move(*body);
    // The type follows the requested path, not the key that answered.
    response.mime = mime_type(key, response.body);
    // Every HTML response carries the policy: an unknown extension is typed
    // text/html too, and must not run on our origin unprotected.
    if (hit.ends_with(".html") || response.mime == "text/html")
        response.headers["Content-Security-Policy"] =
            content_security_policy(policy, table.page_hashes(hit.ends_with(".html") ? hit : "/index.html"));
    return response;
}

}  // namespace tessel::manifest
