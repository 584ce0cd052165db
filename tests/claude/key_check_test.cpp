/*
 * Tests claude_key_check, which checks the stored API key by asking the test server for the model
 * list and reducing the reply to a list of model ids or a short error code. Each test runs on
 * ApiFixture: m_server's handler picks the reply, requests() and connections() show what the
 * client sent, and m_log holds what it logged. outcome flattens every result to one string, so a
 * table of cases compares a single value per case. The cases cover the request's shape, how each
 * status maps to a code, a missing key, a keychain failure, unreachable hosts and a body that
 * stalls after a 200.
 */
#include <gtest/gtest.h>

#include "claude/claude.hpp"
#include "support.hpp"

using namespace tessel;
using namespace std::chrono_literals;
using claude_test::KEY;
using test_net::RecordedRequest;
using test_net::Reply;

namespace {

class KeyCheckTest : public claude_test::ApiFixture {};

// A value is dumped as compact JSON and an error becomes "error " plus its message, so a missing
// key reads "error no_key".
std::string outcome(const Result<Json>& r) { return r ? r->dump() : "error " + r.error().message; }

}  // namespace

TEST_F(KeyCheckTest, AsksForTheModelListWithTheKey) {
    // An empty data list is enough, because this test only checks what was sent and logged.
    m_server.handle([](const RecordedRequest&) { return Reply::json(200, R"({"data":[]})"); });
    ASSERT_TRUE(claude::claude_key_check().has_value());
    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/models?limit=100");
    EXPECT_EQ(requests[0].header("x-api-key"), KEY);
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    auto records = m_log.records();
    // There must be exactly one record, under "settings". It starts with the method, the path
    // without its query and the status; the rest of the line is not pinned.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].module, "settings");
    EXPECT_TRUE(records[0].message.starts_with("GET /v1/models 200 ")) << records[0].message;
}

TEST_F(KeyCheckTest, AnswersWithModelsOrAShortCode) {
    struct Case {
        const char* what;
        Reply reply;
        std::string outcome;
    };
    // In a 200 list, only entries whose "id" is a string are kept, in order, so the entry with no
    // id and the one with a numeric id are dropped. A missing or non-array data gives an empty
    // list. An unparsable 200 body gives status:200, 401 and 403 both give "rejected", and any
    // other status, including an unfollowed 3xx, gives status:N.
    const Case cases[] = {
        {"model list",
         Reply::json(200, R"({"data":[{"id":"claude-opus-5","type":"model"},{"type":"model"},{"id":7},{"id":"claude-sonnet-5"}],"has_more":false})"),
         R"({"models":["claude-opus-5","claude-sonnet-5"]})"},
        {"no data", Reply::json(200, R"({"object":"list"})"), R"({"models":[]})"},
        {"data not a list", Reply::json(200, R"({"data":{"id":"x"}})"), R"({"models":[]})"},
        {"not json", Reply::text(200, "<html>portal</html>", "text/html"), "error status:200"},
        {"401", Reply::json(401, R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})"), "error rejected"},
        {"403", Reply::json(403, "{}"), "error rejected"},
        {"429", Reply::json(429, "{}"), "error status:429"},
        {"500", Reply::text(500, "oops"), "error status:500"},
        {"redirect", Reply::redirect(302, "https://elsewhere.test/"), "error status:302"},
    };
    for (const auto& c : cases) {
        // Each pass replaces the handler. Capturing c by reference holds because the check
        // completes within the same pass.
        m_server.handle([&](const RecordedRequest&) { return c.reply; });
        EXPECT_EQ(outcome(claude::claude_key_check()), c.outcome) << c.what;
    }
}

TEST_F(KeyCheckTest, NoKeyAsksNothing) {
    (void)secrets::secret_delete(secrets::ANTHROPIC_API_KEY);
    EXPECT_EQ(outcome(claude::claude_key_check()), "error no_key");
    // Zero connections shows that the check returns before any network work when there is no key.
    EXPECT_EQ(m_server.connections(), 0);
}

TEST_F(KeyCheckTest, AKeychainFailureGivesItsOwnText) {
    // forget drops any cached key, so the next read reaches the keychain double, which now fails.
    secrets::forget(secrets::ANTHROPIC_API_KEY);
    m_keychain->fail_reads(platform::KeychainError{platform::KeychainError::Kind::other, "The keychain said no."});
    // The expected text comes from secrets::get itself, so the test pins only that the keychain's
    // message is passed through unchanged.
    auto expected = secrets::get(secrets::ANTHROPIC_API_KEY);
    ASSERT_FALSE(expected.has_value());
    EXPECT_EQ(outcome(claude::claude_key_check()), "error " + expected.error().message);
}

TEST_F(KeyCheckTest, UnreachableHostsAndTimeOutsGiveUnreachable) {
    shorten_limits(1500ms);
    // Three hosts: one whose TLS handshake stalls, one routed to a stopped server and one with no
    // route. All of them must read "unreachable".
    test_net::Server stalled(claude_test::authority().issue({"stall.claude.test"}), test_net::Server::Mode::stall_handshake);
    m_network.route_host("stall.claude.test", stalled);
    test_net::Server closed(claude_test::authority().issue({"closed.claude.test"}));
    m_network.route_host("closed.claude.test", closed);
    closed.stop();
    for (const char* host : {"stall.claude.test", "closed.claude.test", "unknown.claude.test"}) {
        claude::set_api_base(std::string("https://") + host);
        EXPECT_EQ(outcome(claude::claude_key_check()), "error unreachable") << host;
    }
    auto records = m_log.records();
    // There is one record per host, and the stalled handshake, tried first, is logged as a timeout
    // under the shortened limit.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].message.starts_with("GET /v1/models transport-error ")) << records[0].message;
    EXPECT_TRUE(records[0].message.ends_with("ms (timed out)")) << records[0].message;
}

TEST_F(KeyCheckTest, ASuccessWhoseBodyStallsGivesItsStatus) {
    shorten_limits(1500ms);
    Reply stalled = Reply::json(200, R"({"data":[)");
    // The headers promise 500 bytes, but only a fragment is sent and the connection is held open.
    // The read times out after the status is known, so the 200 is reported rather than
    // "unreachable".
    stalled.content_length = 500;
    stalled.hold_open = true;
    m_server.handle([&](const RecordedRequest&) { return stalled; });
    EXPECT_EQ(outcome(claude::claude_key_check()), "error status:200");
}
