/*
 * Parses and resolves URLs the way a browser's address reader does, producing canonical text.
 * parse cleans the input with clean_input and hands it to parse_clean, which splits off the
 * scheme. For the five special schemes it then splits out the user info, host, port, path, query
 * and fragment, and percent-encodes path, query and fragment each with its own set. parse_host
 * rewrites IPv6 literals in canonical form and turns any host ending in a number into
 * dotted-decimal IPv4. resolve builds absolute text from a base Url and a reference and mostly
 * parses it again through parse_clean; the form encoders and percent_decode stand apart.
 */
#include "net_guard/url.hpp"

#include <arpa/inet.h>

#include <cstdint>

#include "core/ascii.hpp"
#include "net_guard/text.hpp"

namespace tessel::net_guard {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// (c | 0x20) lower-cases a letter, so 'B' and 'b' both give 11; it is only called after is_hex has
// passed.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// These schemes get an authority, host parsing and path normalising in parse_clean; any other
// scheme keeps the text after its colon as path, query and fragment.
bool is_special(std::string_view scheme) {
    return scheme == "https" || scheme == "http" || scheme == "wss" || scheme == "ws" || scheme == "ftp";
}

// Leading and trailing C0 controls and spaces go, and so does every tab and
// line break inside, as a browser's address reader does.
std::string clean_input(std::string_view text) {
    // Trims every byte up to 0x20 (C0 controls and space) from both ends; spaces inside stay.
    std::size_t start = 0, end = text.size();
    while (start < end && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
    while (end > start && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
    }
    return out;
}

// The length of a leading "scheme:" (letters, digits, "+-."), or 0.
std::size_t scheme_length(std::string_view text) {
    if (text.empty() || !is_alpha(text[0])) return 0;
    std::size_t i = 1;
    while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) ++i;
    return i < text.size() && text[i] == ':' ? i : 0;
}

void percent_encode_byte(std::string& out, unsigned char b) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out += '%';
    // Upper-case hex digits, so a space becomes %20 and byte 0xE9 becomes %E9.
    out += HEX[b >> 4];
    out += HEX[b & 0x0F];
}

enum class Set { path, query, fragment };

std::string encode_set(std::string_view text, Set set) {
    std::string out;
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Every set encodes controls, non-ASCII bytes, space, '"', '<' and '>'. The path set adds
        // # ? ` { }, the query set adds # and ', and the fragment set adds `. '%' is never
        // encoded, so existing escapes pass through unchanged.
        bool encode = b < 0x20 || b > 0x7E || b == ' ' || b == '"' || b == '<' || b == '>';
        if (set == Set::path) encode = encode || b == '#' || b == '?' || b == '`' || b == '{' || b == '}';
        if (set == Set::query) encode = encode || b == '#' || b == '\'';
        if (set == Set::fragment) encode = encode || b == '`';
        if (encode) percent_encode_byte(out, b);
        else out += ch;
    }
    return out;
}

// One IPv4 part: decimal, octal with a leading 0, hexadecimal with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // "0x" means hex, and a leading "0" with more after it means octal; a lone "0" stays decimal.
    // "0x7f" is 127 and "010" is 8.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // Only a bare "0x" or "0X" reaches this point, and it counts as 0.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int d = -1;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        if (d < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too big either way; keep from overflowing
    }
    return value;
}

// Always returns at least one part. Empty text gives one empty part, and a trailing separator
// gives a trailing empty part: "a.b." gives a, b and "".
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// A host whose last label is a number is an IPv4 address in some spelling.
bool ends_in_number(std::string_view host) {
    auto parts = split(host, '.');
    // One trailing dot is dropped, so "1.2.3.4." still counts as numeric.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // The host counts as IPv4 when its last label is all decimal, or is a 0x label with valid hex
    // digits. "example.123" counts, then fails in parse_ipv4 because "example" is not a number, so
    // the whole host is refused.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    // More than four parts cannot be IPv4, so such a host is refused rather than kept as a name.
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last number fills the bytes the others leave, so with n numbers it must be below
    // 2^(8*(5-n)). A single number must be below 2^32, and in "127.1" the 1 fills the last three
    // bytes, giving 127.0.0.1.
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t value = numbers.back();
    // Each leading number takes one byte from the top: numbers[0] shifts by 24, numbers[1] by 16
    // and numbers[2] by 8.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
    return std::to_string((value >> 24) & 0xFF) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

std::optional<std::string> parse_host(std::string_view raw) {
    if (raw.empty()) return std::nullopt;
    // Bracketed text must be a whole IPv6 address. inet_ntop rewrites it in its compressed form,
    // so [0:0::1] becomes [::1].
    if (raw.front() == '[') {
        if (raw.back() != ']') return std::nullopt;
        std::string inner(raw.substr(1, raw.size() - 2));
        in6_addr a6{};
        if (inet_pton(AF_INET6, inner.c_str(), &a6) != 1) return std::nullopt;
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &a6, text, sizeof text);
        return "[" + std::string(text) + "]";
    }
    // Percent escapes are decoded before the checks, so %2F or %40 in a name decodes to '/' or '@'
    // and the host is refused.
    const std::string host = ascii::lower(percent_decode(raw));
    if (host.empty()) return std::nullopt;
    for (char ch : host) {
        const auto b = static_cast<unsigned char>(ch);
        // Names outside ASCII would need IDNA, which this reader does not do.
        if (b <= 0x20 || b >= 0x7F) return std::nullopt;
        // These characters are refused in a name even when they came from a percent escape.
        if (std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos) return std::nullopt;
    }
    // A numeric-looking host is accepted only as IPv4, returned as dotted decimal: "0x7f.1"
    // becomes 127.0.0.1.
    if (ends_in_number(host)) return parse_ipv4(host);
    return host;
}

bool is_single_dot(std::string_view segment) {
    const std::string s = ascii::lower(segment);
    // Case-folding lets "%2E" match too.
    return s == "." || s == "%2e";
}

bool is_double_dot(std::string_view segment) {
    const std::string s = ascii::lower(segment);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

std::string normalise_path(std::string raw) {
    for (char& c : raw) {
        if (c == '\\') c = '/';
    }
    // Backslashes count as slashes, and a missing leading slash is added, so an empty path becomes
    // "/" and "a" becomes "/a".
    if (raw.empty() || raw[0] != '/') raw.insert(raw.begin(), '/');
    const auto segments = split(std::string_view(raw).substr(1), '/');
    std::vector<std::string> out;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const bool last = k + 1 == segments.size();
        // ".." drops the last kept segment but never goes above the root. When it or "." is the
        // last segment, an empty segment is kept so the path ends in a slash: "/a/b/.." gives
        // "/a/" and "/a/./b" gives "/a/b".
        if (is_double_dot(segments[k])) {
            if (!out.empty()) out.pop_back();
            if (last) out.emplace_back();
        } else if (is_single_dot(segments[k])) {
            if (last) out.emplace_back();
        } else {
            out.push_back(encode_set(segments[k], Set::path));
        }
    }
    std::string path;
    for (const auto& s : out) path += "/" + s;
    return path.empty() ? "/" : path;
}

std::optional<Url> parse_clean(const std::string& input) {
    const std::size_t scheme_len = scheme_length(input);
    // Text without a scheme, relative references included, does not parse here; resolve joins
    // those to a base first.
    if (scheme_len == 0) return std::nullopt;
    Url url;
    url.scheme = ascii::lower(std::string_view(input).substr(0, scheme_len));
    std::string_view rest = std::string_view(input).substr(scheme_len + 1);

    // The fragment comes off first, at the first '#', so a '?' after it stays in the fragment; the
    // query then runs from the first '?' before it.
    auto split_tail = [&](std::string_view tail, std::string& path_out) {
        const std::size_t hash = tail.find('#');
        if (hash != std::string_view::npos) {
            url.fragment = encode_set(tail.substr(hash + 1), Set::fragment);
            tail = tail.substr(0, hash);
        }
        const std::size_t question = tail.find('?');
        if (question != std::string_view::npos) {
            url.query = encode_set(tail.substr(question + 1), Set::query);
            tail = tail.substr(0, question);
        }
        path_out = std::string(tail);
    };

    // Other schemes keep everything after the colon with no host: "mailto:a@b" has path "a@b" and
    // an empty host.
    if (!is_special(url.scheme)) {
        split_tail(rest, url.path);
        return url;
    }
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const std::size_t authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = rest.substr(authority_end);

    // The last '@' ends the user info, so an earlier '@' stays in the username or password. The
    // first ':' splits the two, and an empty password after "user:" stays unset.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        url.username = std::string(userinfo.substr(0, colon));
        if (colon != std::string_view::npos && colon + 1 < userinfo.size()) url.password = std::string(userinfo.substr(colon + 1));
        authority = authority.substr(at + 1);
    }

    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    // A bracketed host takes a port only from a ':' straight after ']'; anything else there
    // refuses the URL.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host_text = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port_text = after.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host_text = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    url.host = *host;
    // An empty port, as in "host:", counts as none.
    if (port_text && !port_text->empty()) {
        if (port_text->find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        std::uint32_t port = 0;
        for (char c : *port_text) {
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked at each digit, so a long run of digits is refused before it can overflow.
            if (port > 65535) return std::nullopt;
        }
        if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
    }

    std::string raw_path;
    split_tail(tail, raw_path);
    url.path = normalise_path(std::move(raw_path));
    return url;
}

}  // namespace

// Only the five special schemes have a default; any other scheme gives nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// This is the prefix resolve puts before a relative reference, so it carries the user info and any
// non-default port.
std::string Url::origin_text() const {
    // A Url with no host, from a non-special scheme, prints as just its scheme and colon.
    if (host.empty()) return scheme + ":";
    std::string out = scheme + "://";
    if (!username.empty() || password) {
        out += username;
        if (password) out += ":" + *password;
        out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::string Url::text() const {
    std::string out = origin_text() + path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::bare_host() const {
    // Strips the brackets from an IPv6 host, leaving the plain address.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::uint16_t Url::port_or_default() const {
    if (port) return *port;
    // Gives 0 only for a scheme with no default port.
    return default_port(scheme).value_or(0);
}

std::optional<Url> parse(std::string_view text) { return parse_clean(clean_input(text)); }

std::optional<Url> resolve(const Url& base, std::string_view reference) {
    std::string ref = clean_input(reference);
    if (const std::size_t n = scheme_length(ref); n != 0) {
        const std::string scheme = ascii::lower(std::string_view(ref).substr(0, n));
        const std::string_view after = std::string_view(ref).substr(n + 1);
        // "https:x" against an https base is a relative reference.
        if (scheme != base.scheme || !is_special(scheme) || (!after.empty() && (after[0] == '/' || after[0] == '\\'))) {
            return parse_clean(ref);
        }
        ref = std::string(after);
    }
    // Relative references need a special base with a host; against a mailto: base, for instance,
    // they give nullopt.
    if (!is_special(base.scheme) || base.host.empty()) return std::nullopt;
    auto is_slash = [](char c) { return c == '/' || c == '\\'; };
    // A scheme-relative "//host/p" keeps only the base's scheme.
    if (ref.size() >= 2 && is_slash(ref[0]) && is_slash(ref[1])) return parse_clean(base.scheme + ":" + ref);
    const std::string origin = base.origin_text();
    if (!ref.empty() && is_slash(ref[0])) return parse_clean(origin + ref);
    // An empty reference gives the base itself, fragment dropped, without parsing again.
    if (ref.empty()) {
        Url copy = base;
        copy.fragment.reset();
        return copy;
    }
    const std::string query = base.query ? "?" + *base.query : std::string();
    // A query-only reference keeps the base path and replaces its query and fragment; a
    // fragment-only reference keeps both the path and the query.
    if (ref[0] == '?') return parse_clean(origin + base.path + ref);
    if (ref[0] == '#') return parse_clean(origin + base.path + query + ref);
    // Any other reference replaces the last path segment. Against base path /a/b.html, "c/../d"
    // gives /a/c/../d, which parse_clean normalises to /a/d.
    const std::string dir = base.path.substr(0, base.path.rfind('/') + 1);
    return parse_clean(origin + dir + ref);
}

std::string form_encode_component(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Letters, digits and * - . _ stay; a space becomes '+', and every other byte, '~'
        // included, is percent-encoded, so "a b&c" gives a+b%26c.
        if (is_alpha(ch) || is_digit(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') out += ch;
        else if (ch == ' ') out += '+';
        else percent_encode_byte(out, b);
    }
    return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // Pairs are joined by '&' in the order given; an empty list gives empty text.
        if (!out.empty()) out += '&';
        out += form_encode_component(key) + "=" + form_encode_component(value);
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded; a lone '%' or "%zz" is copied as it
        // is.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Works on unbracketed text only: "::1" is a literal but "[::1]" is not. The probe is sized for
// IPv6, so it can hold either result.
bool is_ip_literal(std::string_view host) {
    const std::string text(host);
    in6_addr probe{};
    return inet_pton(AF_INET, text.c_str(), &probe) == 1 || inet_pton(AF_INET6, text.c_str(), &probe) == 1;
}

}  // namespace tessel::net_guard
