/*
 * Tests net::Client against local TLS servers from test_net, all issued certificates by one shared
 * Authority. Each ClientTest gets a fresh server for "localhost" and a client that trusts only
 * that authority. The tests cover net::reason, refusal of non-https schemes, redirects passed
 * back, the default User-Agent, request and response round trips, the read and overall time
 * limits, streaming with early stop, certificate rejection, and connect failures. The last test
 * routes chosen names and addresses to a local server through test_net::Network and checks that
 * nothing else is reachable.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "net/client.hpp"
#include "support/test_net.hpp"

using namespace tessel;
using namespace std::chrono_literals;
using test_net::Piece;
using test_net::Reply;

namespace {

// One authority per test binary; each test starts its own server.
test_net::Authority& authority() {
    // Built on first use and shared by every test, so all servers and clients in the binary agree
    // on one CA file.
    static test_net::Authority a;
    return a;
}

net::Client trusting_client(net::ClientBuilder builder = net::client_builder()) {
    // Trusts only certificates issued by the shared authority. The caller's builder keeps any
    // limits it set.
    auto c = builder.trust_only_ca(authority().ca_file()).build();
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
}

net::Request get(std::string url) {
    net::Request r;
    r.url = std::move(url);
    return r;
}

class ClientTest : public ::testing::Test {
protected:
    // Each fixture test starts its own server with a certificate for "localhost".
    test_net::Server m_server{authority().issue({"localhost"})};
};

}  // namespace

TEST(NetReason, FollowsTheOneRule) {
    using K = net::RequestError::Kind;
    struct Case {
        net::RequestError error;
        std::string reason;
    };
    // Fields are kind, top-level message, causes and head_received. A timeout always reads "timed
    // out". Otherwise the last cause is used ("SSL certificate problem…" over "outer"). With no
    // causes, the reason falls back by kind to "connection failed" or "request failed".
    const Case cases[] = {
        {{K::timed_out, "top", {"Connection timed out after 15001 milliseconds"}, false}, "timed out"},
        {{K::timed_out, "top", {}, true}, "timed out"},
        {{K::connect, "top", {"outer", "SSL certificate problem: self-signed certificate"}, false},
         "SSL certificate problem: self-signed certificate"},
        {{K::request, "top", {"URL scheme is not allowed"}, false}, "URL scheme is not allowed"},
        {{K::connect, "top", {}, false}, "connection failed"},
        {{K::request, "top", {}, true}, "request failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::reason(c.error), c.reason);
}

TEST_F(ClientTest, RefusesPlainHttpBeforeAnyConnection) {
    auto client = trusting_client();
    // Both http and ftp are refused by scheme, and the zero-connection check below shows the
    // refusal comes before any socket is opened.
    for (const std::string& url : std::vector<std::string>{"http://127.0.0.1:" + std::to_string(m_server.port()) + "/", std::string("ftp://127.0.0.1/x")}) {
        auto r = client.send(get(url));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(net::reason(r.error()), "URL scheme is not allowed");
        EXPECT_NE(r.error().message.find(url), std::string::npos);  // the top-level text names the address
    }
    EXPECT_EQ(m_server.connections(), 0);
}

TEST_F(ClientTest, HandsRedirectsBackWithoutFollowing) {
    m_server.handle([&](const test_net::RecordedRequest& req) {
        // Only /start redirects. Seeing a single recorded request proves /next was never fetched.
        return req.target == "/start" ? Reply::redirect(302, m_server.url("/next")) : Reply::text(200, "followed");
    });
    auto r = trusting_client().send(get(m_server.url("/start")));
    ASSERT_TRUE(r.has_value()) << net::reason(r.error());
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->header("location"), m_server.url("/next"));
    EXPECT_EQ(m_server.requests().size(), 1u);
}

TEST_F(ClientTest, SendsTheUserAgentTesselUnlessTheCallerSetsOne) {
    auto client = trusting_client();
    ASSERT_TRUE(client.send(get(m_server.url("/a"))));
    net::Request own = get(m_server.url("/b"));
    own.headers = {{"User-Agent", "Other/1"}};
    ASSERT_TRUE(client.send(own));
    auto reqs = m_server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // "Tessel" is added only when the caller gave no User-Agent. A caller's own value is sent
    // unchanged.
    EXPECT_EQ(reqs[0].header("user-agent"), "Tessel");
    EXPECT_EQ(reqs[1].header("user-agent"), "Other/1");
}

TEST_F(ClientTest, SendsMethodHeadersAndBodyAndReadsStatusHeadersAndBody) {
    m_server.handle([](const test_net::RecordedRequest& req) {
        Reply r = Reply::json(404, R"({"echo":")" + req.body + "\"}");
        r.headers.push_back({"Link", "<https://x/?page=2>; rel=\"next\""});
        return r;
    });
    net::Request post = get(m_server.url("/v1/messages?x=1"));
    post.method = "POST";
    post.headers = {{"Authorization", "Bearer t0k"}, {"Content-Type", "application/json"}};
    post.body = "hello";
    auto r = trusting_client().send(post);
    ASSERT_TRUE(r.has_value()) << net::reason(r.error());
    EXPECT_EQ(r->status, 404);  // an error status is a response, not a failure
    EXPECT_EQ(r->body, R"({"echo":"hello"})");
    // Header lookup ignores case: "LINK" finds the "Link" the server set.
    EXPECT_EQ(r->header("LINK"), "<https://x/?page=2>; rel=\"next\"");
    auto req = m_server.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/messages?x=1");
    EXPECT_EQ(req.header("authorization"), "Bearer t0k");
    // A body is sent without an Expect header.
    EXPECT_EQ(req.header("expect"), std::nullopt);
}

TEST_F(ClientTest, AStalledBodyEndsTimedOutAfterTheReadLimit) {
    m_server.handle([](const test_net::RecordedRequest&) {
        Reply r;
        r.body = {Piece{0ms, "first part"}};
        r.content_length = 1000;  // the rest never comes
        // The declared length promises more than ever arrives and the connection stays open, so
        // only the read limit can end the transfer.
        r.hold_open = true;
        return r;
    });
    std::string got;
    bool head_seen = false;
    auto r = trusting_client(net::client_builder().read_limit(1s))
                 .stream(get(m_server.url("/file")),
                         [&](const net::ResponseHead& head) { return head_seen = head.status == 200; },
                         [&](std::string_view chunk) { got += chunk; return true; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(net::reason(r.error()), "timed out");
    EXPECT_TRUE(r.error().head_received);
    EXPECT_TRUE(head_seen);
    EXPECT_EQ(got, "first part");
}

TEST_F(ClientTest, ASlowButSteadyBodyIsNotCutOffByTheReadLimit) {
    m_server.handle([](const test_net::RecordedRequest&) {
        Reply r;
        // Eight pieces 250 ms apart take about 2 s in all, longer than the 1.5 s read limit. Each
        // gap is far shorter, so the read limit applies to idle time, not total time.
        for (int i = 0; i < 8; ++i) r.body.push_back(Piece{250ms, "piece" + std::to_string(i) + ";"});
        return r;
    });
    auto r = trusting_client(net::client_builder().read_limit(1500ms)).send(get(m_server.url("/file")));
    ASSERT_TRUE(r.has_value()) << net::reason(r.error());
    EXPECT_EQ(r->body, "piece0;piece1;piece2;piece3;piece4;piece5;piece6;piece7;");
}

TEST_F(ClientTest, TheOverallLimitCoversAStreamedBody) {
    // The event stream is held open after its one event, so only the 1 s overall limit stops it.
    // The head callback may be nullptr.
    m_server.handle([](const test_net::RecordedRequest&) { return Reply::events({"data: one\n\n"}, 0ms); });
    auto client = net::client_builder().overall_limit(1s).trust_only_ca(authority().ca_file()).build();
    ASSERT_TRUE(client.has_value());
    std::string got;
    auto r = client->stream(get(m_server.url("/stream")), nullptr, [&](std::string_view c) { got += c; return true; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(net::reason(r.error()), "timed out");
    EXPECT_EQ(got, "data: one\n\n");
}

TEST_F(ClientTest, StreamsEventsPieceByPieceAndStopsWhenAsked) {
    m_server.handle([](const test_net::RecordedRequest&) {
        return Reply::events({"event: a\ndata: 1\n\n", "event: b\ndata: 2\n\n", "event: c\ndata: 3\n\n"}, 50ms);
    });
    std::vector<std::string> chunks;
    std::string content_type;
    auto r = trusting_client().stream(
        get(m_server.url("/v1/messages")),
        [&](const net::ResponseHead& head) {
            content_type = head.header("content-type").value_or("");
            return true;
        },
        [&](std::string_view c) {
            chunks.emplace_back(c);
            // Returning false from the chunk callback stops the transfer, and the result still
            // counts as a successful response.
            return chunks.size() < 2;  // the stream is held open: leave after two events
        });
    ASSERT_TRUE(r.has_value()) << net::reason(r.error());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(content_type, "text/event-stream");
    EXPECT_EQ(chunks, (std::vector<std::string>{"event: a\ndata: 1\n\n", "event: b\ndata: 2\n\n"}));
}

TEST(ClientTrust, RefusesAServerWithTheWrongNameOrAnUntrustedSigner) {
    struct Case {
        const char* name;
        test_net::Identity identity;
    };
    // Each bad certificate must fail at connect with TLS text in the reason, before any request
    // reaches the server.
    const Case cases[] = {
        {"certificate for another name", authority().issue({"elsewhere.example"}, {})},
        {"certificate signed by itself", test_net::self_signed({"localhost"})},
        {"certificate from another authority", test_net::Authority("Other Authority").issue({"localhost"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_net::Server server(c.identity);
        auto r = trusting_client().send(get("https://localhost:" + std::to_string(server.port()) + "/"));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, net::RequestError::Kind::connect);
        EXPECT_NE(net::reason(r.error()).find("SSL"), std::string::npos) << net::reason(r.error());
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST(ClientTrust, AServerThatNeverFinishesTheHandshakeTimesOut) {
    // The server never completes the TLS handshake, so the 700 ms overall limit must cover the
    // handshake as well.
    test_net::Server server(authority().issue({"localhost"}), test_net::Server::Mode::stall_handshake);
    auto r = net::client_builder().overall_limit(700ms).trust_only_ca(authority().ca_file()).build()->send(
        get(server.url("/")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(net::reason(r.error()), "timed out");
}

TEST(ClientConnect, AClosedPortFailsWithTheLibrarysOwnText) {
    std::uint16_t port;
    {
        // The server is destroyed at the end of this block, leaving a port that nothing is
        // listening on.
        test_net::Server gone(authority().issue({"localhost"}));
        port = gone.port();
    }
    auto r = trusting_client().send(get("https://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, net::RequestError::Kind::connect);
    EXPECT_FALSE(net::reason(r.error()).empty());
    // A refused connection carries exactly one cause, the library's own text, which reason then
    // returns.
    EXPECT_EQ(r.error().causes.size(), 1u);
}

TEST(TestNetwork, RoutesChosenNamesToTheLocalServerAndRefusesEverythingElse) {
    test_net::Server canvas(authority().issue({"canvas.harbourside.edu.au", "calendar.example.edu"}, {}));
    // The network is built from the shared authority. A host name and an address on port 443 are
    // both routed to the one server.
    test_net::Network network(authority());
    network.route_host("canvas.harbourside.edu.au", canvas);
    network.route_address("198.51.100.20", 443, canvas);

    auto client = net::client(5s);
    ASSERT_TRUE(client.has_value());
    auto r = client->send(get("https://canvas.harbourside.edu.au/api/v1/courses"));
    ASSERT_TRUE(r.has_value()) << net::reason(r.error());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(canvas.requests().at(0).header("host"), "canvas.harbourside.edu.au");
    // Lookup of a routed name gives the single address the network assigned to it.
    EXPECT_EQ(net::lookup("canvas.harbourside.edu.au"), (std::vector<std::string>{*network.address_of("canvas.harbourside.edu.au")}));

    // A host pinned to a routed address reaches the server; verification still uses the name.
    auto pinned = net::client_builder().pin("calendar.example.edu", 443, {"198.51.100.20"}).build();
    auto p = pinned->send(get("https://calendar.example.edu/feed.ics"));
    ASSERT_TRUE(p.has_value()) << net::reason(p.error());
    EXPECT_EQ(canvas.requests().size(), 2u);

    // Nothing else is reachable: an unknown name, an unrouted address, a routed host on another port.
    for (const std::string& url : std::vector<std::string>{"https://unknown.example/", "https://192.0.2.1/", "https://127.0.0.1:" + std::to_string(canvas.port()) + "/",
                            "https://canvas.harbourside.edu.au:8443/"}) {
        SCOPED_TRACE(url);
        auto refused = client->send(get(url));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, net::RequestError::Kind::connect);
    }
    // None of the refused requests reached the server, so its count stays at the two that
    // succeeded.
    EXPECT_EQ(canvas.requests().size(), 2u);
    EXPECT_FALSE(net::lookup("unknown.example").has_value());
}
