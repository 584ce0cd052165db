// Web addresses and network addresses: the URL reader, references resolved
// against a base, the public-address rule, body decoding and the Canvas base
// URL and API path checks.
// Input: 1 byte length of the first text, the first text, then the second.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "canvas/canvas.hpp"
#include "check.hpp"
#include "core/ascii.hpp"
#include "core/json.hpp"
#include "net_guard/address.hpp"
#include "net_guard/text.hpp"
#include "net_guard/url.hpp"

using namespace tessel;
using namespace tessel::net_guard;

namespace {

// What was checked is what is sent: an address written out reads back as itself.
void check_round_trip(const Url& url) {
    const std::string text = url.text();
    auto again = parse(text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == url);
    FUZZ_CHECK(again->text() == text);
    (void)url.origin_text();
    (void)url.port_or_default();
    if (!url.host.empty()) (void)is_public_address(url.bare_host());
}

void valid_utf8(const std::string& text) { (void)Json(text).dump(-1, ' ', false, Json::error_handler_t::strict); }

// A segment a server could read as a step up or across: "." or ".." after one
// or two decodings in any case (also before a ";" parameter), or an encoded
// slash or backslash.
bool escapes(std::string_view segment) {
    const std::string once = tessel::ascii::lower(percent_decode(segment));
    const std::string twice = tessel::ascii::lower(percent_decode(once));
    if (once.find_first_of("/\\") != std::string::npos) return true;
    for (const std::string& d : {once, twice}) {
        const std::string_view bare = std::string_view(d).substr(0, d.find(';'));
        if (bare == "." || bare == "..") return true;
    }
    return false;
}

void canvas_path(std::string_view path, std::string_view value) {
    static const auto base = canvas::parse_base_url("https://canvas.harbourside.edu.au/");
    FUZZ_CHECK(base.has_value());
    auto built = canvas::build_url(*base, path, {{std::string(value), std::string(path)}});
    if (!built) return;
    auto sent = parse(*built);
    FUZZ_CHECK(sent.has_value());
    FUZZ_CHECK(sent->scheme == "https");
    FUZZ_CHECK(sent->host == base->host && sent->port == base->port);
    FUZZ_CHECK(sent->path.starts_with("/api/v1/"));
    FUZZ_CHECK(sent->username.empty() && !sent->password);
    for (std::size_t at = 1; at <= sent->path.size();) {
        std::size_t end = sent->path.find('/', at);
        if (end == std::string::npos) end = sent->path.size();
        FUZZ_CHECK(!escapes(std::string_view(sent->path).substr(at, end - at)));
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::string_view first = in.take_text(in.take<std::uint8_t>());
    const std::string_view second = in.rest();

    if (auto url = parse(first)) {
        check_round_trip(*url);
        if (auto resolved = resolve(*url, second)) check_round_trip(*resolved);
    }
    if (auto url = parse(second)) check_round_trip(*url);

    (void)is_public_address(first);
    (void)is_ip_literal(first);
    const std::string encoded = form_encode_component(second);
    if (second.find(' ') == std::string_view::npos) FUZZ_CHECK(percent_decode(encoded) == second);
    (void)form_encode({{std::string(first), std::string(second)}});

    valid_utf8(decode_body(second, first));
    valid_utf8(utf8_lossy(second));
    (void)trim_unicode(utf8_lossy(first));

    if (auto base = canvas::parse_base_url(first)) {
        FUZZ_CHECK(base->scheme == "https" && base->path == "/");
        FUZZ_CHECK(canvas::allowed_canvas_host(base->host));
    }
    canvas_path(second, first);
    return 0;
}
