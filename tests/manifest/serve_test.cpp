/*
 * Tests the asset server against a small table of Brotli-compressed files, built the way Fixture
 * builds it. The tests cover the body, MIME type, Content-Security-Policy and
 * Access-Control-Allow-Origin headers that serve returns for each request path, and its fallback
 * to the page for unknown paths and undecodable data. Separate tests cover
 * content_security_policy, percent-decoding in request_key, and the compiled-in table from
 * embedded_assets. Script hashes are computed here from plain text, so they must match what serve
 * hands back after decompression.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "manifest/assets.hpp"
#include "manifest/config.hpp"

using namespace tessel::manifest;

namespace {

std::string compress(const std::string& plain) {
    // The encoder writes the compressed length back into size, which the resize then trims to. The
    // return value of the encoder is not checked.
    size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// Builds a policy source expression: SHA-256 of the bytes, base64-encoded (44 characters for a
// 32-byte digest, well inside the 64-byte buffer), wrapped as 'sha256-…'.
std::string hash_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char b64[64];
    // EVP_EncodeBlock returns the length without its terminating NUL, which the string constructor
    // below uses.
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

const std::string PAGE = "<!doctype html><html lang=\"en\"><head></head><body><div id=\"root\"></div></body></html>";
const std::string THEME = "(function(){})();";
const std::string ENTRY = "import './runtime.js';";
// The explicit length keeps the embedded NUL bytes, which a plain literal would cut off at the
// first one.
const std::string FONT = std::string("wOF2\0\1\0\0", 8) + "fontdata";

// A small table built the way the build step builds the real one.
struct Fixture {
    // A deque never moves existing elements on push_back, so the string_views and data pointers
    // that entries take into it stay valid.
    std::deque<std::string> storage;
    std::vector<AssetEntry> entries;
    std::vector<std::string> hash_text;
    // Filled only after hash_text is complete, since growth of that vector could move the strings
    // these views point into.
    std::vector<std::string_view> hashes;
    std::vector<PageHashes> pages;
    AssetTable table;

    Fixture() {
        std::vector<std::pair<std::string, std::string>> files = {
            {"/index.html", PAGE},        {"/theme-init.js", THEME},
            {"/assets/index-abc.js", ENTRY}, {"/fonts.css", "@font-face{}"},
            {"/fonts/geist-latin.woff2", FONT}, {"/icons.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
            {"/logos/README.md", "# Logos\n"},  {"/broken.js", "not brotli"},
        };
        // Sorting by key puts the entries, and the script hashes gathered in the same loop, in key
        // order.
        std::sort(files.begin(), files.end());
        for (auto& [key, plain] : files) {
            storage.push_back(key);
            std::string_view k = storage.back();
            // /broken.js is stored uncompressed so that decompressing it fails when it is served.
            storage.push_back(key == "/broken.js" ? plain : compress(plain));
            const std::string& data = storage.back();
            entries.push_back({k, reinterpret_cast<const unsigned char*>(data.data()), data.size()});
            // The hash is taken over the plain text, because that is what serve returns as the
            // body.
            if (key.ends_with(".js")) hash_text.push_back(hash_source(plain));
        }
        for (auto& h : hash_text) hashes.push_back(h);
        // The page is registered with no hashes of its own.
        pages.push_back({"/index.html", {}});
        table = AssetTable{entries, hashes, pages};
    }
};

// Every response must echo this as its allowed origin.
const std::string ORIGIN = "tessel://localhost";

TEST(Serve, PathsMimeTypesAndPolicy) {
    Fixture f;
    struct Case {
        const char* uri;
        const std::string* body;  // nullptr: not checked
        const char* mime;
        bool policy;
    } cases[] = {
        {"tessel://localhost/", &PAGE, "text/html", true},
        {"tessel://localhost", &PAGE, "text/html", true},
        {"", &PAGE, "text/html", true},
        {"/index.html/", &PAGE, "text/html", true},
        {"/today", &PAGE, "text/html", true},
        {"/today?x=1#/deadlines", &PAGE, "text/html", true},
        {"/fonts.css?v=2#top", nullptr, "text/css", false},
        {"/fonts%2Fgeist-latin.woff2", &FONT, "application/font-woff", false},
        {"/assets/index-abc.js", &ENTRY, "text/javascript", false},
        {"/theme-init.js", &THEME, "text/javascript", false},
        {"/icons.svg", nullptr, "image/svg+xml", false},
        // An unknown extension is typed text/html, so it carries the policy too.
        {"/logos/README.md", nullptr, "text/html", true},
        // Data that fails to decompress falls back to the page, typed as the page
        // (so a wrong script chunk never runs).
        {"/broken.js", &PAGE, "text/html", true},
    };
    // The root in any form, a trailing slash, and a query or fragment all map to /index.html. An
    // unknown path such as /today falls back to the page. %2F is decoded before lookup.
    for (const auto& c : cases) {
        AssetResponse r = serve(f.table, c.uri, CSP, ORIGIN);
        EXPECT_EQ(r.status, 200) << c.uri;
        if (c.body) {
            EXPECT_EQ(r.body, *c.body) << c.uri;
        }
        EXPECT_EQ(r.mime, c.mime) << c.uri;
        // The policy goes only on responses typed text/html, which in these cases means exactly
        // those with policy true.
        EXPECT_EQ(r.headers.contains("Content-Security-Policy"), c.policy) << c.uri;
        EXPECT_EQ(r.headers.at("Access-Control-Allow-Origin"), ORIGIN) << c.uri;
    }
}

TEST(Serve, PolicyAddsEveryScriptHashToScriptSrcOnly) {
    Fixture f;
    AssetResponse r = serve(f.table, "/", CSP, ORIGIN);
    const std::string& policy = r.headers.at("Content-Security-Policy");
    auto start = policy.find("script-src ");
    ASSERT_NE(start, std::string::npos);
    auto end = policy.find(';', start);
    // Takes the script-src directive up to the next ';', or to the end if it is last.
    std::string script_src = policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string expected = "script-src 'self'";
    // Expected hashes are appended after 'self' in table order.
    for (auto h : f.hashes) expected += " " + std::string(h);
    EXPECT_EQ(script_src, expected);
    EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
    // Each hash is the SHA-256 of the bytes exactly as served.
    for (const char* key : {"/theme-init.js", "/assets/index-abc.js"}) {
        std::string served = serve(f.table, key, CSP, ORIGIN).body;
        // Serving each script and rehashing its body must give one of the table's hashes.
        EXPECT_NE(std::find(f.hashes.begin(), f.hashes.end(), hash_source(served)), f.hashes.end()) << key;
    }
}

TEST(Serve, PolicyGainsSelfWhenConfiguredWithout) {
    std::vector<std::string_view> hashes = {"'sha256-x'"};
    // Extra spaces are collapsed and directives are joined by "; ". 'self' is added first to
    // script-src, then the configured sources, then the hashes.
    EXPECT_EQ(content_security_policy("default-src 'none';  script-src  https://a ", hashes),
              "default-src 'none'; script-src 'self' https://a 'sha256-x'");
    // With 'self' already present and no hashes, the directive comes back unchanged.
    EXPECT_EQ(content_security_policy("script-src 'self'", {}), "script-src 'self'");
}

TEST(Serve, MissingPageIsAServerError) {
    std::vector<AssetEntry> none;
    // With an empty table the page fallback is missing too, so the reply is a 500 naming the
    // requested key.
    AssetTable empty{none, {}, {}};
    AssetResponse r = serve(empty, "/today", CSP, ORIGIN);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "asset not found: /today");
}

TEST(Serve, RequestKeysDecodeAndReplaceInvalidUtf8) {
    EXPECT_EQ(request_key("/a%2Fb"), "/a/b");
    EXPECT_EQ(request_key("/caf%C3%A9"), "/caf\xC3\xA9");
    // A byte that is not valid UTF-8 is replaced by U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(request_key("/bad%FF"), "/bad\xEF\xBF\xBD");
    // A '%' without two hex digits after it stays literal.
    EXPECT_EQ(request_key("/50%"), "/50%");
}

// The real table compiled into the program: every script is hashed, the page
// is there, and its hashes match the served bytes.
TEST(EmbeddedAssets, PageAndEveryScriptHash) {
    const AssetTable& table = embedded_assets();
    ASSERT_TRUE(table.lookup("/index.html"));
    ASSERT_TRUE(table.lookup("/theme-init.js"));
    ASSERT_TRUE(table.lookup("/fonts.css"));
    size_t scripts = 0;
    for (const auto& e : table.entries) {
        if (!e.key.ends_with(".js")) continue;
        ++scripts;
        // lookup gives the decompressed text, so each hash is checked against the served bytes.
        auto plain = table.lookup(e.key);
        ASSERT_TRUE(plain) << e.key;
        auto h = hash_source(*plain);
        EXPECT_NE(std::find(table.script_hashes.begin(), table.script_hashes.end(), h), table.script_hashes.end())
            << e.key;
    }
    // One hash per script means no script goes unhashed and there are no extra hashes.
    EXPECT_EQ(table.script_hashes.size(), scripts);
    EXPECT_TRUE(table.page_hashes("/index.html").size() == scripts);
}

}  // namespace
