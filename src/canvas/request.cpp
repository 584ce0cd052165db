/*
 * Builds, sends and reads the GET requests the Canvas client makes against the REST API.
 * canvas_request loads the saved base URL and token. parse_base_url accepts only an https origin
 * on an allowed host, and build_url keeps the caller's path under /api/v1/ on that same origin.
 * request streams the reply under a byte cap, and into_response turns it into a status, a body and
 * an optional Link value. The path checks are layered: text rules first, then each segment under
 * several decodings, then a reparse that must keep the host, port and prefix.
 */
#include <chrono>

#include "canvas/canvas.hpp"
#include "canvas/hosts.hpp"
#include "core/ascii.hpp"
#include "core/log.hpp"
#include "net_guard/text.hpp"
#include "secrets/secrets.hpp"
#include "settings/settings.hpp"

namespace tessel::canvas {
namespace {

// Every request path must begin with this; build_url checks it on the raw path and again after the
// joined URL is reparsed.
constexpr std::string_view API_PREFIX = "/api/v1/";
// Some servers put this guard before their JSON; into_response strips one copy from the front
// before parsing.
constexpr std::string_view WHILE_PREFIX = "while(1);";

// True only for a proper sub-domain. With domain instructure.com, a.instructure.com passes (17 >
// 16, and the byte before is a dot), while instructure.com itself and evilinstructure.com fail.
bool ends_with_label(std::string_view host, std::string_view domain) {
    return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// Nothing at or below U+0020, nothing in U+007F to U+009F, no other white space.
bool has_space_or_control(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Steps over whole code points so that multi-byte spaces and C1 controls are caught, not
        // only ASCII ones.
        const char32_t c = net_guard::next_code_point(text, at);
        if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || net_guard::is_unicode_space(c)) return true;
    }
    return false;
}

// A segment that a URL reader, a proxy or the server's framework could take
// as "." or "..", or as two segments, would walk the request (and the token
// with it) off the API. Servers differ in how often they decode and whether
// they drop ";" parameters, so each reading is checked: as written, decoded
// once and decoded twice, any case, with and without what follows a ";".
bool is_unsafe_segment(std::string_view segment) {
    // For example %2e%2e becomes .. after one decode, and %252e%252e only after two; %2F turns
    // into a slash, which would split the segment.
    const std::string once = net_guard::percent_decode(segment);
    const std::string twice = net_guard::percent_decode(once);
    for (const std::string_view reading : {segment, std::string_view(once), std::string_view(twice)}) {
        if (reading.find_first_of("/\\") != std::string_view::npos) return true;
        // Drops any ;parameter, so .;x is read as . the way some frameworks would read it.
        const std::string_view bare = reading.substr(0, reading.find(';'));
        if (bare == "." || bare == "..") return true;
    }
    return false;
}

// A whole number of bytes as a decimal, or none.
std::optional<std::uint64_t> decimal(std::string_view text) {
    // Up to 19 digits always fits in 64 bits, so the loop cannot overflow; empty, longer or signed
    // text gives none.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

std::string size_text(std::uint64_t bytes) {
    // Rounds down to whole units: 1572864 bytes prints as 1 MB, and 1023 prints as 1023 bytes.
    if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= (1u << 10)) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string reply_too_large(std::string_view host, std::uint64_t max_bytes) {
    return "Couldn't reach " + std::string(host) + " (reply larger than " + size_text(max_bytes) + ")";
}

std::string reply_too_deep(std::string_view host) {
    return "Couldn't reach " + std::string(host) + " (reply nested more than " + std::to_string(MAX_JSON_DEPTH) +
           " levels deep)";
}

OrderedJson to_json(const CanvasResponse& response) {
    OrderedJson out = OrderedJson::object();
    out["status"] = response.status;
    out["body"] = response.body;
    // The link is written as null, not left out, when none is held.
    out["link"] = response.link ? OrderedJson(*response.link) : OrderedJson(nullptr);
    return out;
}

bool allowed_canvas_host(std::string_view host) {
    // The comparison ignores case. The institution's Canvas host must match exactly, while the two
    // domains match only through a sub-domain.
    const std::string h = ascii::lower(host);
    if (h.empty()) return false;
    return h == institution::CANVAS_HOST || ends_with_label(h, INSTITUTION_DOMAIN) || ends_with_label(h, VENDOR_DOMAIN);
}

Result<net_guard::Url> parse_base_url(std::string_view text) {
    const std::string trimmed(net_guard::trim_unicode(text));
    // A query or fragment, even an empty one, is refused.
    if (trimmed.find_first_of("?#") != std::string::npos) return fail(BAD_BASE_URL);
    // The parsed URL must be a bare https origin: no user, no password and a path of exactly /, so
    // build_url can append the API path to origin_text.
    auto url = net_guard::parse(trimmed);
    if (!url || url->scheme != "https" || url->host.empty() || !url->username.empty() || url->password ||
        url->query || url->fragment || url->path != "/") {
        return fail(BAD_BASE_URL);
    }
    if (!allowed_canvas_host(url->host)) return fail(BAD_BASE_URL);
    return *url;
}

Result<std::string> build_url(const net_guard::Url& base_url, std::string_view path, const Query& query) {
    if (path.size() < API_PREFIX.size() || !path.starts_with(API_PREFIX)) return fail(BAD_PATH);
    // ? and # would start a query or fragment inside the path, and some URL readers treat a
    // backslash as a slash; a query is added only through form_encode below.
    if (path.find_first_of("#?\\") != std::string_view::npos) return fail(BAD_PATH);
    if (has_space_or_control(path)) return fail(BAD_PATH);
    // Starts past the leading slash and walks every segment, including the empty one after a
    // trailing slash. For /api/v1/courses/ it checks api, v1, courses and an empty segment, which
    // passes.
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (is_unsafe_segment(path.substr(start, end - start))) return fail(BAD_PATH);
        start = end + 1;
    }
    // Reparsing the joined text catches any normalisation the checks missed: the host, the port
    // and the API prefix must all come through unchanged.
    auto url = net_guard::parse(base_url.origin_text() + std::string(path));
    if (!url || url->scheme != "https" || url->host != base_url.host || url->port != base_url.port ||
        !url->path.starts_with(API_PREFIX)) {
        return fail(BAD_PATH);
    }
    // Any query or fragment the parser found is dropped, so the only query is the one encoded from
    // the caller's pairs.
    url->query.reset();
    url->fragment.reset();
    std::string text = url->text();
    if (!query.empty()) text += "?" + net_guard::form_encode(query);
    return text;
}

std::optional<std::string> header_str(const std::vector<net::Header>& headers, std::string_view name) {
    auto value = net::find_header(headers, name);
    // A header value that is not readable text is treated as absent.
    if (!value || !net_guard::is_readable_header(*value)) return std::nullopt;
    return value;
}

Result<CanvasResponse> into_response(std::string_view host, std::uint16_t status, std::optional<std::string> link,
                                     std::string_view path, std::string_view body) {
    std::string_view rest = body;
    if (rest.size() >= WHILE_PREFIX.size() && rest.starts_with(WHILE_PREFIX)) rest.remove_prefix(WHILE_PREFIX.size());
    CanvasResponse response;
    response.status = status;
    response.link = std::move(link);
    // A reply nested past the limit is not read at all; a failure's text is
    // still shown as text.
    auto read = parse_json<OrderedJson>(rest);
    // Only a 2xx reply must be JSON. A failure body that is too deep or not JSON is kept as text
    // so that its message can still be shown.
    const bool ok_status = status >= 200 && status <= 299;
    if (!read && ok_status) return fail(reply_too_deep(host));
    OrderedJson parsed = read ? std::move(*read) : OrderedJson(OrderedJson::value_t::discarded);
    if (!parsed.is_discarded()) {
        response.body = std::move(parsed);
    } else if (ok_status) {
        // The message names the path without /api/v1/, for example courses/5/files.
        std::string_view shown = path;
        if (shown.starts_with(API_PREFIX)) shown.remove_prefix(API_PREFIX.size());
        return fail("Canvas returned non-JSON for " + std::string(shown));
    } else {
        // Built from the whole body, decoded lossily to UTF-8 and cut to ERROR_BODY_CHARS
        // characters.
        response.body = net_guard::first_chars(net_guard::utf8_lossy(body), ERROR_BODY_CHARS);
    }
    return response;
}

Result<CanvasResponse> request(const std::string& token, const std::string& method, const std::string& path,
                               const Query& query, const net_guard::Url& base_url, std::uint64_t max_reply_bytes) {
    // Only GET is sent; any other method is refused before a URL is built.
    if (method != "GET") return fail(BAD_METHOD);
    auto url = build_url(base_url, path, query);
    if (!url) return std::unexpected(url.error());
    const std::string host = base_url.bare_host();

    auto client = net::client(REQUEST_LIMIT);
    if (!client) return std::unexpected(client.error());

    const auto started = std::chrono::steady_clock::now();
    net::Request req;
    req.url = *url;
    req.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
    // Read piece by piece so that an oversized reply is left unread past the
    // limit instead of being gathered whole first.
    std::string body;
    bool too_large = false;
    // A declared Content-Length over the cap stops the reply before any body is read. A missing or
    // unparseable length leaves the limit to on_chunk.
    const net::HeadFn on_head = [&](const net::ResponseHead& head) {
        if (auto length = head.header("Content-Length")) {
            if (auto n = decimal(*length); n && *n > max_reply_bytes) {
                too_large = true;
                return false;
            }
        }
        return true;
    };
    const net::ChunkFn on_chunk = [&](std::string_view chunk) {
        // The running total is checked before appending, so the body never grows past
        // max_reply_bytes, even when no length was declared.
        if (body.size() + chunk.size() > max_reply_bytes) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto head = client->stream(req, on_head, on_chunk);
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    };
    // Checked before the transport result, so a reply stopped by a callback is reported as too
    // large whatever the stream itself returned.
    if (too_large) {
        log::info("canvas", "GET " + path + " reply over " + std::to_string(max_reply_bytes) + " bytes " +
                                std::to_string(elapsed()) + "ms");
        return fail(reply_too_large(host, max_reply_bytes));
    }
    if (!head) return fail("Couldn't reach " + host + " (" + net::reason(head.error()) + ")");

    auto link = header_str(head->headers, "Link");
    // The raw bytes are decoded according to the Content-Type before they are parsed.
    const std::string text = net_guard::decode_body(body, head->header("Content-Type"));
    log::info("canvas", "GET " + path + " " + std::to_string(head->status) + " " + std::to_string(elapsed()) + "ms");
    return into_response(host, static_cast<std::uint16_t>(head->status), std::move(link), path, text);
}

Result<CanvasResponse> canvas_request(const std::string& method, const std::string& path, const Query& query) {
    // Settings and the token are read afresh on each call. An error reading the store passes
    // through, while a missing token gives NO_TOKEN.
    auto base = parse_base_url(settings::load().canvas_base_url);
    if (!base) return std::unexpected(base.error());
    auto token = secrets::get(secrets::CANVAS_TOKEN);
    if (!token) return std::unexpected(token.error());
    if (!*token) return fail(NO_TOKEN);
    return request(**token, method, path, query, *base);
}

}  // namespace tessel::canvas
