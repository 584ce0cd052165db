/*
 * Checks the Canvas request layer from outside: which base URLs it accepts, how API paths and
 * query pairs become a URL, how a status and body become a response, and what canvas_request sends
 * and refuses. The plain tests call parse_base_url, build_url, into_response and header_str
 * directly. The fixture tests send real requests over the test network and then inspect the
 * server's recorded requests and its connection count. Refusals are compared with the canvas
 * constants. Failures to reach the server are compared with the exact sentence the caller shows.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/canvas.hpp"
#include "canvas_fixture.hpp"
#include "support/deep_json.hpp"

using namespace tessel;
using canvas_test::CanvasFixture;
using test_net::Reply;

namespace {

// Parses the base URL that every path test builds on. It uses EXPECT rather than ASSERT because
// ASSERT cannot be used in a helper that returns a value, and value_or means a failed parse is
// reported by the test instead of throwing.
net_guard::Url base() {
    auto b = canvas::parse_base_url("https://canvas.harbourside.edu.au");
    EXPECT_TRUE(b.has_value());
    return b.value_or(net_guard::Url{});
}

// Paths that would leave the API once a proxy or the server decodes them, or
// drops a ";" parameter: encoded slashes and backslashes, once or twice and in
// either case, and segments that read as "." or "..".
const std::vector<std::string> HOSTILE_PATHS = {
    "/api/v1/x%2f..%2f..%2flogin",
    "/api/v1/x%2F..%2F..%2Flogin",
    "/api/v1/courses%2f12",
    "/api/v1/%5c..%5clogin",
    "/api/v1/x%5C..",
    "/api/v1/x%252f..%252f..%252flogin",
    "/api/v1/x%252F..",
    "/api/v1/x%255c..",
    "/api/v1/%25%32%66login",
    "/api/v1/..;/login",
    "/api/v1/..;jsessionid=1/login",
    "/api/v1/.;/courses",
    "/api/v1/%2e%2e;/login",
    "/api/v1/%2e%2e%3b/login",
    "/api/v1/%252e%252e/login",
    "/api/v1/%252E%252E/login",
    "/api/v1/%252e/courses",
    "/api/v1/.%252e/login",
    "/api/v1/%25%32%65%25%32%65/login",
    "/api/v1/courses/%252e%252e%253b",
    "/api/v1/%2e%2e%2f",
};

// Folds success and failure into one string, so a case table can hold either a full URL or the
// refusal message and compare both with one EXPECT_EQ.
std::string built(const std::string& path, const canvas::Query& query = {}) {
    auto url = canvas::build_url(base(), path, query);
    return url ? *url : url.error().message;
}

}  // namespace

// The accepted forms are https with the host folded to lower case, an optional trailing slash, and
// white space trimmed from the ends. Each refusal below breaks one rule: a bare university or
// vendor domain, a host that only ends like or contains an allowed name, plain http, a user part,
// an empty or real query, a fragment, any path, an empty string, or a missing scheme.
TEST(CanvasBaseUrl, AcceptsOnlyCanvasHostsOverHttps) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
    };
    const Case cases[] = {
        {"https://canvas.harbourside.edu.au", "canvas.harbourside.edu.au"},
        {"  https://canvas.harbourside.edu.au/ \n", "canvas.harbourside.edu.au"},
        {"https://CANVAS.Harbourside.edu.au/", "canvas.harbourside.edu.au"},
        {"https://lms.staff.harbourside.edu.au", "lms.staff.harbourside.edu.au"},
        {"https://harbourside.instructure.com", "harbourside.instructure.com"},
        {"https://harbourside.edu.au", nullptr},
        {"https://instructure.com", nullptr},
        {"https://canvas.harbourside.edu.au.evil.com", nullptr},
        {"https://evilharbourside.edu.au", nullptr},
        {"http://canvas.harbourside.edu.au", nullptr},
        {"https://me@canvas.harbourside.edu.au", nullptr},
        {"https://canvas.harbourside.edu.au/?", nullptr},
        {"https://canvas.harbourside.edu.au/?x=1", nullptr},
        {"https://canvas.harbourside.edu.au/#top", nullptr},
        {"https://canvas.harbourside.edu.au/courses", nullptr},
        {"", nullptr},
        {"canvas.harbourside.edu.au", nullptr},
    };
    for (const auto& c : cases) {
        auto url = canvas::parse_base_url(c.text);
        if (c.host == nullptr) {
            ASSERT_FALSE(url.has_value()) << c.text;
            // Every reason for refusal gives the same BAD_BASE_URL message, so the caller never
            // learns which rule failed.
            EXPECT_EQ(url.error().message, canvas::BAD_BASE_URL);
        } else {
            ASSERT_TRUE(url.has_value()) << c.text;
            EXPECT_EQ(url->host, c.host);
        }
    }
}

// An accepted path starts with /api/v1/ and is appended to the base host, with characters outside
// the path set percent-encoded: { becomes %7B, and the two UTF-8 bytes of é become %C3%A9. Refused
// are a bare /api/v1, other versions, a missing leading slash, a query, a fragment, a backslash,
// any white space including non-ASCII spaces, and a segment that is or decodes to . or ..; "..."
// and dots, escapes or ";" inside a segment pass.
TEST(CanvasPath, KeepsEveryRequestOnTheApi) {
    const std::string refused = canvas::BAD_PATH;
    struct Case {
        std::string path;
        std::string result;
    };
    const Case cases[] = {
        {"/api/v1/courses/12/assignments", "https://canvas.harbourside.edu.au/api/v1/courses/12/assignments"},
        {"/api/v1/", "https://canvas.harbourside.edu.au/api/v1/"},
        {"/api/v1/users/self/files/{x}", "https://canvas.harbourside.edu.au/api/v1/users/self/files/%7Bx%7D"},
        {"/api/v1/courses/caf\xC3\xA9", "https://canvas.harbourside.edu.au/api/v1/courses/caf%C3%A9"},
        {"/api/v1", refused},
        {"/api/v2/courses", refused},
        {"api/v1/courses", refused},
        {"/api/v1/courses?x=1", refused},
        {"/api/v1/a#b", refused},
        {"/api/v1/a\\b", refused},
        {"/api/v1/ courses", refused},
        {"/api/v1/a\tb", refused},
        {"/api/v1/a\xC2\xA0" "b", refused},        // no-break space
        {"/api/v1/a\xE3\x80\x80" "b", refused},    // ideographic space
        {"/api/v1/a\xC2\x85" "b", refused},        // next line
        {"/api/v1/../admin", refused},
        {"/api/v1/./courses", refused},
        {"/api/v1/courses/..", refused},
        {"/api/v1/%2e%2e/login", refused},
        {"/api/v1/%2E%2E/login", refused},
        {"/api/v1/.%2e/login", refused},
        {"/api/v1/%2e/courses", refused},
        {"/api/v1/courses/%2e%2E", refused},
        {"/api/v1/...", "https://canvas.harbourside.edu.au/api/v1/..."},
        // Ordinary API paths with dots, escapes and ";" inside a segment still pass.
        {"/api/v1/courses/sis_course_id:MATH1001.2025", "https://canvas.harbourside.edu.au/api/v1/courses/sis_course_id:MATH1001.2025"},
        {"/api/v1/files/42/notes%20week%201.pdf", "https://canvas.harbourside.edu.au/api/v1/files/42/notes%20week%201.pdf"},
        {"/api/v1/users/self/.profile", "https://canvas.harbourside.edu.au/api/v1/users/self/.profile"},
        {"/api/v1/courses/12/pages/a;b", "https://canvas.harbourside.edu.au/api/v1/courses/12/pages/a;b"},
        {"/api/v1/courses/12/pages/week-1..2", "https://canvas.harbourside.edu.au/api/v1/courses/12/pages/week-1..2"},
        {"/api/v1/courses/12/pages/100%25", "https://canvas.harbourside.edu.au/api/v1/courses/12/pages/100%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(built(c.path), c.result) << c.path;
    // The shared hostile list must already be refused by build_url itself, not only by
    // canvas_request later in this file.
    for (const auto& path : HOSTILE_PATHS) EXPECT_EQ(built(path), refused) << path;
}

// Pairs keep their order and their duplicates, as a repeated include[] needs. The brackets become
// %5B%5D, a space becomes + and ~ becomes %7E. An empty query adds nothing, but one empty pair
// still adds ?=.
TEST(CanvasPath, EncodesQueryPairsAsAForm) {
    EXPECT_EQ(built("/api/v1/courses", {{"include[]", "term"}, {"include[]", "total_scores"}, {"per_page", "100"}}),
              "https://canvas.harbourside.edu.au/api/v1/courses?include%5B%5D=term&include%5B%5D=total_scores&per_page=100");
    EXPECT_EQ(built("/api/v1/search", {{"search term", "week 1 ~notes"}}),
              "https://canvas.harbourside.edu.au/api/v1/search?search+term=week+1+%7Enotes");
    EXPECT_EQ(built("/api/v1/courses", {}), "https://canvas.harbourside.edu.au/api/v1/courses");
    EXPECT_EQ(built("/api/v1/courses", {{"", ""}}), "https://canvas.harbourside.edu.au/api/v1/courses?=");
}

TEST(CanvasResponse, ReadsTheBodyByTheStatusRules) {
    // The while(1); prefix is removed before parsing, so the body holds just the array.
    auto stripped = canvas::into_response("canvas.harbourside.edu.au", 200, std::nullopt, "/api/v1/x", "while(1);[1,2]");
    ASSERT_TRUE(stripped);
    EXPECT_EQ(stripped->body, OrderedJson::parse("[1,2]"));

    // White space around the JSON is allowed and key order is kept; to_json emits status, body and
    // the Link text under "link", in that order.
    auto spaced = canvas::into_response("canvas.harbourside.edu.au", 200, "<a>; rel=\"next\"", "/api/v1/x", " \n{\"b\":1,\"a\":2} \n");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(canvas::to_json(*spaced).dump(), R"({"status":200,"body":{"b":1,"a":2},"link":"<a>; rel=\"next\""})");

    // The prefix alone, an empty 204, and two JSON values in a row all count as non-JSON. The
    // message names the path without its /api/v1/ part.
    EXPECT_EQ(canvas::into_response("canvas.harbourside.edu.au", 200, std::nullopt, "/api/v1/files/42", "while(1)").error().message,
              "Canvas returned non-JSON for files/42");
    EXPECT_EQ(canvas::into_response("canvas.harbourside.edu.au", 204, std::nullopt, "/api/v1/x", "").error().message, "Canvas returned non-JSON for x");
    EXPECT_EQ(canvas::into_response("canvas.harbourside.edu.au", 200, std::nullopt, "/api/v1/x", "[1] [2]").error().message,
              "Canvas returned non-JSON for x");

    // Not JSON with another status: the first 2,000 characters, prefix and all.
    std::string page = "while(1);<html>";
    // Each é is two bytes, so the cut counts characters, not bytes: 15 ASCII characters plus 1,985
    // é's is 2,000 characters, which is 15 + 1,985 × 2 = 3,985 bytes. A 404 that is not JSON still
    // succeeds, with that text as a string body, prefix included.
    for (int i = 0; i < 3000; ++i) page += "\xC3\xA9";
    auto not_found = canvas::into_response("canvas.harbourside.edu.au", 404, std::nullopt, "/api/v1/x", page);
    ASSERT_TRUE(not_found);
    EXPECT_EQ(not_found->status, 404);
    const std::string shown = not_found->body.get<std::string>();
    EXPECT_EQ(shown.substr(0, 15), "while(1);<html>");
    EXPECT_EQ(shown.size(), 15 + (2000 - 15) * 2);

    // A JSON body on a failure status stays parsed, so the caller can read Canvas's own error
    // message.
    auto unauthorised = canvas::into_response("canvas.harbourside.edu.au", 401, std::nullopt, "/api/v1/x", R"({"errors":[{"message":"Invalid access token."}]})");
    ASSERT_TRUE(unauthorised);
    EXPECT_EQ(unauthorised->body["errors"][0]["message"], "Invalid access token.");
}

TEST(CanvasResponse, HeaderTextMustBeReadable) {
    std::vector<net::Header> headers = {{"Link", "<https://x/?page=2>; rel=\"next\"\t"}, {"X-Bad", "caf\xC3\xA9"}, {"X-Ctl", "a\x01"}};
    // Header names match regardless of case, since "link" finds "Link", and a tab in the value is
    // kept. A non-ASCII byte or a control character makes the value unreadable, which gives the
    // same empty result as a missing header.
    EXPECT_EQ(canvas::header_str(headers, "link"), "<https://x/?page=2>; rel=\"next\"\t");
    EXPECT_EQ(canvas::header_str(headers, "X-Bad"), std::nullopt);
    EXPECT_EQ(canvas::header_str(headers, "X-Ctl"), std::nullopt);
    EXPECT_EQ(canvas::header_str(headers, "Missing"), std::nullopt);
}

TEST_F(CanvasFixture, RequestSendsTheTokenAndReturnsStatusBodyAndLink) {
    // Routes: the courses list carries a Link header, users/self answers 401, bad-link carries a
    // Link header that is not ASCII, and every other target gets an HTML 404.
    m_server.handle([](const test_net::RecordedRequest& req) {
        if (req.target.starts_with("/api/v1/courses")) {
            Reply r = Reply::json(200, "while(1);[{\"id\":1}]");
            r.headers.push_back({"Link", "<https://canvas.harbourside.edu.au/api/v1/courses?page=2>; rel=\"next\""});
            return r;
        }
        if (req.target == "/api/v1/users/self") return Reply::json(401, R"({"errors":[{"message":"Invalid access token."}]})");
        if (req.target == "/api/v1/bad-link") {
            Reply r = Reply::json(200, "{}");
            r.headers.push_back({"Link", "<https://x/\xC3\xA9>"});
            return r;
        }
        return Reply::text(404, "<html>Not found</html>", "text/html");
    });
    auto r = canvas::canvas_request("GET", "/api/v1/courses", {{"include[]", "term"}, {"per_page", "100"}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, OrderedJson::parse(R"([{"id":1}])"));
    EXPECT_EQ(r->link, "<https://canvas.harbourside.edu.au/api/v1/courses?page=2>; rel=\"next\"");
    // The server's record shows the query encoded exactly as build_url encodes it, and the token
    // taken from the fake keychain sent as a Bearer header.
    const auto req = m_server.requests().at(0);
    EXPECT_EQ(req.target, "/api/v1/courses?include%5B%5D=term&per_page=100");
    EXPECT_EQ(req.header("Authorization"), std::string("Bearer ") + canvas_test::TOKEN);
    EXPECT_EQ(req.header("Accept"), "application/json");

    // A 401 comes back as a response rather than an error, so the caller decides what it means.
    auto unauthorised = canvas::canvas_request("GET", "/api/v1/users/self", {});
    ASSERT_TRUE(unauthorised.has_value());
    EXPECT_EQ(unauthorised->status, 401);

    auto missing = canvas::canvas_request("GET", "/api/v1/nothing", {});
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->body, "<html>Not found</html>");

    // An unreadable Link header does not fail the request; the link is simply absent.
    auto bad_link = canvas::canvas_request("GET", "/api/v1/bad-link", {});
    ASSERT_TRUE(bad_link.has_value());
    EXPECT_EQ(bad_link->link, std::nullopt);
}

TEST_F(CanvasFixture, RequestRefusalsComeInOrderBeforeAnyConnection) {
    // Checks run in a fixed order: the method (only upper-case GET), then the path, then the base
    // URL, then the token. The first failing check names the error.
    EXPECT_EQ(canvas::canvas_request("POST", "/api/v1/courses", {}).error().message, canvas::BAD_METHOD);
    EXPECT_EQ(canvas::canvas_request("get", "/api/v1/courses", {}).error().message, canvas::BAD_METHOD);
    EXPECT_EQ(canvas::canvas_request("GET", "/api/v1/%2e%2e/login", {}).error().message, canvas::BAD_PATH);
    // A token of only spaces counts as no token.
    m_keychain->put(secrets::SERVICE, secrets::CANVAS_TOKEN, "   ");
    secrets::use_keychain(m_keychain);
    EXPECT_EQ(canvas::canvas_request("GET", "/api/v1/courses", {}).error().message, canvas::NO_TOKEN);
    // A bad base URL is reported before the missing token.
    write_settings(R"({"canvasBaseUrl": "http://canvas.harbourside.edu.au"})");
    EXPECT_EQ(canvas::canvas_request("GET", "/api/v1/courses", {}).error().message, canvas::BAD_BASE_URL);
    // None of the refusals above opened a connection, so every check happens before any network
    // use.
    EXPECT_EQ(m_server.connections(), 0);
}

// Reply nesting is limited to MAX_JSON_DEPTH levels; test_json::nested builds text of the given
// depth. A 200 body one level past the limit, or far past it behind the prefix, fails with a
// sentence naming the host, while a body exactly at the limit is read. A 404 body is never parsed
// as JSON, so any depth comes back as text.
TEST_F(CanvasFixture, AReplyNestedPastTheLimitIsRefusedWithASentence) {
    // Read as any reply that could not be read: syncing again is the move, not a new token.
    const std::string refused = "Couldn't reach canvas.harbourside.edu.au (reply nested more than 256 levels deep)";
    struct Case {
        const char* target;
        Reply reply;
        std::optional<std::string> error;  // none: read
    };
    const Case cases[] = {
        {"/api/v1/deep", Reply::json(200, "while(1);" + test_json::nested(50'000, true)), refused},
        {"/api/v1/one-past", Reply::json(200, test_json::nested(MAX_JSON_DEPTH + 1)), refused},
        {"/api/v1/edge", Reply::json(200, test_json::nested(MAX_JSON_DEPTH)), std::nullopt},
        // A failure's body is shown as text, whatever it holds.
        {"/api/v1/deep-404", Reply::json(404, test_json::nested(50'000)), std::nullopt},
    };
    // The handler captures the case table by reference and answers each target with its reply; a
    // 500 marks a target the table does not list.
    m_server.handle([&](const test_net::RecordedRequest& req) {
        for (const auto& c : cases)
            if (req.target == c.target) return c.reply;
        return Reply::text(500, "unexpected");
    });
    for (const auto& c : cases) {
        auto r = canvas::canvas_request("GET", c.target, {});
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.target;
            EXPECT_EQ(r.error().message, *c.error);
        } else {
            ASSERT_TRUE(r.has_value()) << c.target << ": " << r.error().message;
        }
    }
    // The reply at the limit round-trips: dumping the parsed body gives back exactly the text that
    // was sent.
    EXPECT_EQ(canvas::canvas_request("GET", "/api/v1/edge", {})->body.dump(), test_json::nested(MAX_JSON_DEPTH));
    auto text = canvas::canvas_request("GET", "/api/v1/deep-404", {});
    ASSERT_TRUE(text && text->body.is_string());
    // The 404 text is cut at the same 2,000 characters as any non-JSON failure body.
    EXPECT_EQ(text->body.get<std::string>().size(), 2000u);
}

// canvas::request takes an explicit byte limit, so a 4,096-byte cap can be tested without sending
// megabytes. array_of(n) gives a JSON array exactly n bytes long: 2 + (n − 4) + 2 = n. Refused are
// a reply announced one byte over the cap, a chunked reply that grows far past it, a prefixed
// reply and a large 404. A reply exactly at the cap is read.
TEST_F(CanvasFixture, AReplyPastTheSizeLimitIsLeftUnreadWithASentence) {
    constexpr std::uint64_t LIMIT = 4096;
    const std::string refused = "Couldn't reach canvas.harbourside.edu.au (reply larger than 4 KB)";
    // A JSON array of exactly `bytes` bytes.
    const auto array_of = [](std::size_t bytes) { return "[\"" + std::string(bytes - 4, 'x') + "\"]"; };
    // Sent in pieces, so that a reader that stops early stops part-way.
    const auto pieces = [](const std::string& body, bool chunked, int status = 200) {
        Reply r = Reply::json(status, "");
        r.body.clear();
        // The body goes out in 1,000-byte pieces with no delay, so a 4,096-byte body is four
        // pieces of 1,000 and one of 96.
        for (std::size_t at = 0; at < body.size(); at += 1000) r.body.push_back({{}, body.substr(at, 1000)});
        // A reply that is not chunked announces its length, so it can be refused before the body
        // is read. A chunked reply only shows its size as it streams.
        r.chunked = chunked;
        return r;
    };
    struct Case {
        const char* target;
        Reply reply;
        bool read;
    };
    // In the guarded case, while(1); is 9 bytes and the array is 4,088, so 4,097 bytes arrive, one
    // past the cap. The prefix counts toward the limit even though it is removed before parsing.
    const Case cases[] = {
        {"/api/v1/at-limit", pieces(array_of(LIMIT), false), true},
        {"/api/v1/announced", pieces(array_of(LIMIT + 1), false), false},
        {"/api/v1/unannounced", pieces(array_of(LIMIT * 50), true), false},
        {"/api/v1/guarded", pieces("while(1);" + array_of(LIMIT - 8), true), false},
        // A failure's page is capped the same way: its text is never read whole.
        {"/api/v1/huge-404", pieces(std::string(LIMIT * 2, '<'), true, 404), false},
    };
    m_server.handle([&](const test_net::RecordedRequest& req) {
        for (const auto& c : cases)
            if (req.target == c.target) return c.reply;
        return Reply::text(500, "unexpected");
    });
    const auto base_url = canvas::parse_base_url("https://canvas.harbourside.edu.au").value();
    for (const auto& c : cases) {
        auto r = canvas::request(canvas_test::TOKEN, "GET", c.target, {}, base_url, LIMIT);
        if (c.read) {
            EXPECT_TRUE(r.has_value()) << c.target << ": " << (r ? "" : r.error().message);
        } else {
            ASSERT_FALSE(r.has_value()) << c.target;
            EXPECT_EQ(r.error().message, refused) << c.target;
        }
    }
    // At the cap, the parsed array dumps back to exactly 4,096 bytes, the size that was sent.
    EXPECT_EQ(canvas::request(canvas_test::TOKEN, "GET", "/api/v1/at-limit", {}, base_url, LIMIT)->body.dump().size(), LIMIT);
    // The command itself reads with the full limit, which names itself in megabytes.
    EXPECT_EQ(canvas::reply_too_large("canvas.harbourside.edu.au", canvas::MAX_REPLY_BYTES),
              "Couldn't reach canvas.harbourside.edu.au (reply larger than 32 MB)");
    // The 4,096 × 50 = 204,800-byte chunked body that the small cap refused is read here, because
    // canvas_request uses MAX_REPLY_BYTES.
    EXPECT_TRUE(canvas::canvas_request("GET", "/api/v1/unannounced", {}).has_value());
}

// The same hostile list as in the builder test, now sent through canvas_request: each path must
// fail with BAD_PATH before any connection opens.
TEST_F(CanvasFixture, AHostilePathNeverReachesTheServer) {
    m_server.handle([](const test_net::RecordedRequest&) { return Reply::json(200, "{}"); });
    for (const auto& path : HOSTILE_PATHS) {
        auto r = canvas::canvas_request("GET", path, {});
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error().message, canvas::BAD_PATH) << path;
    }
    EXPECT_EQ(m_server.connections(), 0);
    EXPECT_TRUE(m_server.requests().empty());
    // The same server answers an ordinary path, so the silence above is the guard's.
    ASSERT_TRUE(canvas::canvas_request("GET", "/api/v1/courses/sis_course_id:MATH1001.2025", {}).has_value());
    EXPECT_EQ(m_server.requests().size(), 1u);
}

TEST_F(CanvasFixture, AnUnreachableCanvasNamesTheHost) {
    // Stopping the server makes the connection fail. The message names the base URL's host and
    // gives the cause in brackets, so only its start is checked.
    m_server.stop();
    auto r = canvas::canvas_request("GET", "/api/v1/courses", {});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("Couldn't reach canvas.harbourside.edu.au (")) << r.error().message;
}
