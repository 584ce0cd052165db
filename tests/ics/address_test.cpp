/*
 * Tests the network-guard helpers. The public-address rule is tried on both sides of each refused
 * IPv4 and IPv6 block. The URL reader is checked for browser-style normalisation and for refusing
 * malformed input. Further tests cover resolving references against a base URL, form encoding byte
 * for byte, and lossy UTF-8 repair, including decoding a body from a declared charset.
 */
#include <gtest/gtest.h>

#include "net_guard/address.hpp"
#include "net_guard/text.hpp"
#include "net_guard/url.hpp"

using namespace tessel;

TEST(PublicAddress, RefusesEveryNonPublicRangeAtItsEdges) {
    struct Case {
        const char* address;
        bool is_public;
    };
    const Case cases[] = {
        {"8.8.4.4", true},           {"1.1.1.1", true},
        {"0.0.0.0", false},          {"0.255.255.255", false},     {"1.0.0.0", true},
        {"10.0.0.1", false},         {"10.255.255.255", false},    {"11.0.0.0", true},
        {"100.63.255.255", true},    {"100.64.0.1", false},        {"100.127.255.255", false},
        {"100.128.0.0", true},       {"127.0.0.1", false},         {"127.255.255.254", false},
        {"169.254.169.254", false},  {"169.255.0.1", true},        {"172.15.255.255", true},
        {"172.16.0.1", false},       {"172.31.255.255", false},    {"172.32.0.0", true},
        {"192.0.0.8", false},        {"192.0.1.1", true},          {"192.0.2.1", false},
        {"192.168.1.1", false},      {"192.169.0.1", true},        {"198.17.255.255", true},
        {"198.18.0.1", false},       {"198.19.255.255", false},    {"198.20.0.0", true},
        {"198.51.100.7", false},     {"203.0.113.7", false},       {"223.255.255.255", true},
        {"224.0.0.1", false},        {"239.255.255.250", false},   {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"2606:4700::1111", true},   {"2a00:1450::1", true},       {"3fff:ffff::1", true},
        {"::1", false},              {"::", false},                {"fe80::1", false},
        {"fc00::1", false},          {"fd12:3456::1", false},      {"ff02::1", false},
        {"::ffff:10.0.0.1", false},  {"::ffff:8.8.8.8", false},    {"64:ff9b::808:808", false},
        {"2001:db8::1", false},      {"2001::1", false},           {"2001:1ff::1", false},
        {"2001:200::1", true},       {"2002:0a00:0001::1", false}, {"4000::1", false},
        {"[2606:4700::1111]", true}, {"not-an-address", false},    {"", false},
        {"1.2.3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(net_guard::is_public_address(c.address), c.is_public) << c.address;
}

TEST(UrlReader, ReadsHostsAndPathsAsABrowserWould) {
    struct Case {
        const char* input;
        const char* text;  // nullptr: refused
    };
    // Hosts are lower-cased, port 443 is dropped for https, and decimal, hex and octal host
    // numbers become dotted IPv4: 2130706433 = 127 × 16777216 + 1 reads as 127.0.0.1. Backslashes
    // count as slashes, and dot segments are removed even when percent-encoded. A port above
    // 65535, an octet above 255, an unclosed bracket, a space or non-ASCII letter in the host, and
    // a missing scheme are refused.
    const Case cases[] = {
        {"https://Example.COM", "https://example.com/"},
        {"  https://example.com/a b\n", "https://example.com/a%20b"},
        {"HTTPS://example.com:443/x", "https://example.com/x"},
        {"https://example.com:8443/x", "https://example.com:8443/x"},
        {"https://example.com:99999/", nullptr},
        {"https://example.com:8x/", nullptr},
        {"https://2130706433/", "https://127.0.0.1/"},
        {"https://0x7f.1/", "https://127.0.0.1/"},
        {"https://0177.0.0.1/", "https://127.0.0.1/"},
        {"https://1.2.3.256/", nullptr},
        {"https://[::FFFF:10.0.0.1]/", "https://[::ffff:10.0.0.1]/"},
        {"https://[fe80::1/", nullptr},
        {"https://ex%41mple.com/", "https://example.com/"},
        {"https://exa mple.com/", nullptr},
        {"https://exämple.com/", nullptr},
        {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        {"https://example.com/a/./b/../c", "https://example.com/a/c"},
        {"https://example.com/a/%2E%2e/c", "https://example.com/c"},
        {"https://example.com/a/.%2E", "https://example.com/"},
        {"https://u:p@example.com/?q=1#f", "https://u:p@example.com/?q=1#f"},
        {"https://", nullptr},
        {"example.com/x", nullptr},
    };
    for (const auto& c : cases) {
        auto url = net_guard::parse(c.input);
        if (c.text == nullptr) {
            // On a wrong acceptance, the message shows what the input was read as.
            EXPECT_FALSE(url.has_value()) << c.input << " read as " << (url ? url->text() : "");
        } else {
            ASSERT_TRUE(url.has_value()) << c.input;
            EXPECT_EQ(url->text(), c.text) << c.input;
        }
    }
}

TEST(UrlReader, ResolvesEveryKindOfReference) {
    auto base = net_guard::parse("https://files.example.com/a/b/c?x=1#top");
    ASSERT_TRUE(base);
    struct Case {
        const char* reference;
        const char* text;
    };
    // From base path /a/b/c the directory is /a/b/, so "../../up" climbs to / and gives /up. "d"
    // replaces the last segment, "?y=2" replaces only the query, "#frag" keeps the query, "//host"
    // keeps the base scheme, and absolute references of other schemes pass through.
    const Case cases[] = {
        {"https://other.example.org/z", "https://other.example.org/z"},
        {"//cdn.example.net/f", "https://cdn.example.net/f"},
        {"/root", "https://files.example.com/root"},
        {"d", "https://files.example.com/a/b/d"},
        {"../../up", "https://files.example.com/up"},
        {"?y=2", "https://files.example.com/a/b/c?y=2"},
        {"#frag", "https://files.example.com/a/b/c?x=1#frag"},
        {"http://plain.example.com/", "http://plain.example.com/"},
        {"webcal://cal.example.com/f.ics", "webcal://cal.example.com/f.ics"},
    };
    for (const auto& c : cases) {
        auto url = net_guard::resolve(*base, c.reference);
        ASSERT_TRUE(url.has_value()) << c.reference;
        EXPECT_EQ(url->text(), c.text) << c.reference;
    }
}

TEST(FormEncoding, EncodesExactlyAsAFormWould) {
    // Brackets are percent-encoded and repeated keys keep their order.
    EXPECT_EQ(net_guard::form_encode({{"include[]", "term"}, {"include[]", "total_scores"}, {"per_page", "100"}}),
              "include%5B%5D=term&include%5B%5D=total_scores&per_page=100");
    // Spaces become '+', '~' is escaped as %7E, and '*', '-', '.' and '_' stay as they are.
    EXPECT_EQ(net_guard::form_encode({{"search term", "a b~c*d-e.f_g"}}), "search+term=a+b%7Ec*d-e.f_g");
    // Non-ASCII text is escaped byte by byte from its UTF-8 form, and the form's own delimiters
    // '&', '=', '+', '/' and '?' are escaped too.
    EXPECT_EQ(net_guard::form_encode({{"k", "é&=+/?"}}), "k=%C3%A9%26%3D%2B%2F%3F");
    EXPECT_EQ(net_guard::form_encode({}), "");
}

TEST(Utf8Lossy, ReplacesEachBrokenSequence) {
    EXPECT_EQ(net_guard::utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
    // Each invalid byte becomes one U+FFFD replacement, written as its three UTF-8 bytes.
    EXPECT_EQ(net_guard::utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(net_guard::utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");         // truncated sequence: one replacement
    EXPECT_EQ(net_guard::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate is not UTF-8
    // Under the declared ISO-8859-1 charset the single byte 0xE9 is re-encoded as two UTF-8 bytes.
    EXPECT_EQ(net_guard::decode_body("caf\xE9", std::string_view("text/plain; charset=ISO-8859-1")), "caf\xC3\xA9");
}
