#pragma once
// A small reader for web addresses that follows the browser rules where they
// matter for safety: hosts are lower-cased, numeric IPv4 forms are rewritten
// to dotted quads, dot segments (also percent-encoded ones) are folded, and
// the address is written back out so that what was checked is what is sent.
// Only hierarchical addresses (https, http, ws, wss, ftp) get a host.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::net_guard {

struct Url {
    std::string scheme;                   // lower case
    std::string username;                 // as written
    std::optional<std::string> password;  // none when absent or empty
    std::string host;                     // lower case; IPv6 inside brackets; empty for other schemes
    std::optional<std::uint16_t> port;    // only a port other than the scheme's default
    std::string path;                     // "/..." for hierarchical addresses
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    // The address written out in full.
    std::string text() const;
    // scheme://[userinfo@]host[:port]
    std::string origin_text() const;
    // The host without IPv6 brackets.
    std::string bare_host() const;
    // The explicit port, else the scheme's default (443 for https).
    std::uint16_t port_or_default() const;
    bool operator==(const Url&) const = default;
};

// An absolute address, or none when it cannot be read.
std::optional<Url> parse(std::string_view text);

// A reference (absolute, scheme-relative, path, query or fragment) read
// against a base address, or none.
std::optional<Url> resolve(const Url& base, std::string_view reference);

// The scheme's default port, or none for schemes without one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded: key=value joined by "&", a space as "+",
// every byte but ASCII letters, digits and "*-._" percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string form_encode_component(std::string_view text);

// Percent-decoding of every valid "%XX"; other bytes stay.
std::string percent_decode(std::string_view text);

// Whether the text is an IPv4 or IPv6 address literal (no brackets).
bool is_ip_literal(std::string_view host);

}  // namespace tessel::net_guard
