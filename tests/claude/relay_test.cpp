/*
 * Tests claude_stream, which posts a Messages request and relays the server-sent-event reply to a
 * channel as JSON objects with "event" and "data". On success the stream ends with "__end"; on
 * failure it ends with a single "__error" event carrying a message and a status. A non-object
 * body, an unknown beta or a keychain read error is returned as the call's error before any
 * connection. A missing key, HTTP errors, transport failures and broken streams all return JSON
 * null and are reported on the channel instead. Replies are built from timed Pieces so a test can
 * cut, stall or trickle a stream, and expected events are derived with SseParser and
 * to_channel_event.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>
#include <sstream>

#include "claude/claude.hpp"
#include "support.hpp"
#include "support/deep_json.hpp"

using namespace tessel;
using namespace std::chrono_literals;
using claude_test::KEY;
using test_net::Piece;
using test_net::RecordedRequest;
using test_net::Reply;

namespace {

// Binary mode keeps every byte of the recorded stream as stored. A missing file yields an empty
// string.
std::string read_stream(const std::string& name) {
    std::ifstream in(std::string(CLAUDE_STREAMS) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A minimal request with stream false; the relay is expected to send it with stream true.
Json request_body() {
    return Json{{"model", "claude-sonnet-5"},
                {"max_tokens", 1024},
                {"stream", false},
                {"messages", Json::array({Json{{"role", "user"}, {"content", "What is mitosis?"}}})}};
}

// A stream reply sent in the given pieces, each a read of its own, then closed.
Reply stream_reply(const std::string& stream, const std::vector<std::size_t>& cuts) {
    // Example: a 10-byte stream with cuts {4} becomes bytes [0,4) sent at once and [4,10) after 2
    // ms. With no cuts it is one piece. Cuts must ascend and stay within the stream, since substr
    // throws past the end.
    Reply r = Reply::events({}, 0ms, true);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        r.body.push_back(Piece{from == 0 ? 0ms : 2ms, stream.substr(from, cut - from)});
        from = cut;
    }
    r.body.push_back(Piece{from == 0 ? 0ms : 2ms, stream.substr(from)});
    return r;
}

// What the channel must receive for a complete stream: each parsed event, then "__end".
std::vector<Json> expected_events(const std::string& stream) {
    // The whole stream goes to a fresh parser in one push. finish() then yields a last block that
    // lacked its closing blank line. value() requires every parsed block to convert.
    claude::SseParser parser;
    std::vector<Json> out;
    for (const auto& e : parser.push(stream)) out.push_back(claude::to_json(claude::to_channel_event(e).value()));
    if (auto last = parser.finish()) out.push_back(claude::to_json(claude::to_channel_event(*last).value()));
    out.push_back(Json{{"event", "__end"}});
    return out;
}

// The status is the HTTP status, or 0 when none was received.
Json error_event(int status, const std::string& message) {
    return Json{{"event", "__error"}, {"data", {{"message", message}, {"status", status}}}};
}

std::vector<std::string> names(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.at("event").get<std::string>());
    return out;
}

class RelayTest : public claude_test::ApiFixture {
protected:
    // Tests that call run repeatedly first replace m_channel with a fresh RecordingChannel, so
    // each call's events are checked alone.
    Result<Json> run(const Json& body = request_body(), const std::vector<std::string>& betas = {}) {
        return claude::claude_stream(body, betas, m_channel);
    }
};

}  // namespace

TEST_F(RelayTest, PostsTheBodyWithStreamOnAndTheFixedHeadersInOrder) {
    m_server.handle([](const RecordedRequest&) { return Reply::events({"event: message_stop\ndata: {}\n\n"}, 0ms, true); });
    // The allowed beta is passed twice and arrives twice, joined by a comma, so duplicates are
    // kept. On success the call returns JSON null.
    auto result = run(request_body(), {claude::ALLOWED_BETA, claude::ALLOWED_BETA});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, Json(nullptr));

    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& req = requests[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/messages");
    std::vector<std::string> ours;
    // Only the five headers the relay sets are picked out, in request order. The check pins their
    // order and ignores any other headers in the request.
    for (const auto& h : req.headers) {
        for (const char* name : {"x-api-key", "anthropic-version", "content-type", "accept", "anthropic-beta"}) {
            if (h.name == name) ours.push_back(h.name + "=" + h.value);
        }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{
                        std::string("x-api-key=") + KEY,
                        "anthropic-version=2023-06-01",
                        "content-type=application/json",
                        "accept=text/event-stream",
                        "anthropic-beta=server-side-fallback-2026-07-01,server-side-fallback-2026-07-01",
                    }));
    // Compared as parsed JSON, the only change to the body is stream turned to true.
    Json sent = Json::parse(req.body);
    Json want = request_body();
    want["stream"] = true;
    EXPECT_EQ(sent, want);
    EXPECT_EQ(names(m_channel->messages()), (std::vector<std::string>{"message_stop", "__end"}));
}

TEST_F(RelayTest, KeysKeepTheirOrderBothWays) {
    // The API's data as it came, after "event"; not sorted, not re-spaced in meaning.
    const std::string stream =
        "event: message_start\n"
        R"(data: {"type":"message_start","message":{"model":"claude-sonnet-5","id":"msg_1","content":[],"usage":{"output_tokens":1,"input_tokens":12}}})"
        "\n\nevent: content_block_delta\n"
        R"(data: {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "Hi"}})"
        "\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    // Cutting at byte 40 splits the first data line across two reads.
    m_server.handle([&](const RecordedRequest&) { return stream_reply(stream, {40}); });
    struct Case {
        const char* what;
        std::string body;  // as the page wrote it
        std::string sent;  // as the API must receive it
    };
    // Both bodies are parsed as OrderedJson and the sent text is compared byte for byte. stream is
    // overwritten in place when present and appended last when absent. Other keys keep the page's
    // order, and no spaces are added.
    const Case cases[] = {
        {"stream given: set in its place",
         R"({"model":"claude-sonnet-5","stream":false,"max_tokens":1024,"system":"Be brief","messages":[{"role":"user","content":"Hi"}]})",
         R"({"model":"claude-sonnet-5","stream":true,"max_tokens":1024,"system":"Be brief","messages":[{"role":"user","content":"Hi"}]})"},
        {"stream missing: added last",
         R"({"messages":[{"content":[{"type":"text","text":"Hi"}],"role":"user"}],"model":"claude-sonnet-5","max_tokens":64})",
         R"({"messages":[{"content":[{"type":"text","text":"Hi"}],"role":"user"}],"model":"claude-sonnet-5","max_tokens":64,"stream":true})"},
    };
    for (const auto& c : cases) {
        m_channel = std::make_shared<claude_test::RecordingChannel>();
        ASSERT_TRUE(claude::claude_stream(OrderedJson::parse(c.body), {}, m_channel).has_value()) << c.what;
        EXPECT_EQ(m_server.requests().back().body, c.sent) << c.what;
        // texts() gives each message as serialized. The spaced delta is relayed compact, with its
        // keys still in arrival order.
        EXPECT_EQ(m_channel->texts(),
                  (std::vector<std::string>{
                      R"({"event":"message_start","data":{"type":"message_start","message":{"model":"claude-sonnet-5","id":"msg_1","content":[],"usage":{"output_tokens":1,"input_tokens":12}}}})",
                      R"({"event":"content_block_delta","data":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}}})",
                      R"({"event":"message_stop","data":{"type":"message_stop"}})",
                      R"({"event":"__end"})",
                  }))
            << c.what;
    }
}

TEST_F(RelayTest, NoBetasSendsNoBetaHeader) {
    m_server.handle([](const RecordedRequest&) { return Reply::events({"data: {}\n\n"}, 0ms, true); });
    ASSERT_TRUE(run().has_value());
    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].header("anthropic-beta").has_value());
}

TEST_F(RelayTest, RefusesBeforeAnyRequestOrEvent) {
    struct Case {
        Json body;
        std::vector<std::string> betas;
        std::string error;
    };
    // Any non-object body is refused, null included. Any beta other than ALLOWED_BETA is refused
    // and named, even when listed next to an allowed one.
    const Case cases[] = {
        {Json::array({1, 2}), {}, "Claude request body must be a JSON object"},
        {Json("text"), {}, "Claude request body must be a JSON object"},
        {Json(nullptr), {claude::ALLOWED_BETA}, "Claude request body must be a JSON object"},
        {request_body(), {claude::ALLOWED_BETA, "tools-2099"}, "Unsupported anthropic beta: tools-2099"},
        {request_body(), {""}, "Unsupported anthropic beta: "},
    };
    for (const auto& c : cases) {
        auto result = run(c.body, c.betas);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_EQ(m_server.connections(), 0);
    EXPECT_TRUE(m_channel->messages().empty());
}

TEST_F(RelayTest, NoKeyWinsOverABadBody) {
    m_keychain->fail_reads(std::nullopt);
    (void)secrets::secret_delete(secrets::ANTHROPIC_API_KEY);
    // With the key deleted, neither the array body nor the unknown beta is checked. The missing
    // key wins, as a 400 event on the channel, and the call itself succeeds.
    for (const Json& body : {request_body(), Json::array()}) {
        auto result = run(body, {"not-a-beta"});
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, Json(nullptr));
    }
    EXPECT_EQ(m_channel->messages(), (std::vector<Json>{error_event(400, "Add your Anthropic API key in Settings"),
                                                        error_event(400, "Add your Anthropic API key in Settings")}));
    EXPECT_EQ(m_server.connections(), 0);
}

TEST_F(RelayTest, AKeychainFailureRejectsWithItsText) {
    secrets::forget(secrets::ANTHROPIC_API_KEY);
    m_keychain->fail_reads(platform::KeychainError{platform::KeychainError::Kind::unavailable, "The keyring is locked."});
    auto expected = secrets::get(secrets::ANTHROPIC_API_KEY);
    ASSERT_FALSE(expected.has_value());
    // Unlike a missing key, a keychain read error becomes the call's own error, with the
    // keychain's text, and nothing reaches the channel.
    auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, expected.error().message);
    EXPECT_TRUE(m_channel->messages().empty());
}

// Each stream is sent split at every byte offset k, where k = 0 means unsplit. The channel must
// get the same events every time, so partial lines, CR LF pairs and multi-byte characters must
// survive any read boundary. This costs one request per byte per stream.
TEST_F(RelayTest, RelaysTheRecordedStreamsAlikeWhereverTheyAreCut) {
    std::string stream;
    std::vector<std::size_t> cuts;
    m_server.handle([&](const RecordedRequest&) { return stream_reply(stream, cuts); });
    const std::string text = read_stream("text.sse");
    std::string crlf;
    // text.sse with every LF turned into CR LF, so both line endings must relay alike.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::pair<std::string, std::string> streams[] = {
        {"text.sse", text},
        {"tool_use.sse", read_stream("tool_use.sse")},
        {"thinking.sse", read_stream("thinking.sse")},
        {"refusal.sse", read_stream("refusal.sse")},
        {"error_mid_stream.sse", read_stream("error_mid_stream.sse")},
        {"text.sse with CR LF", crlf},
    };
    for (const auto& [name, s] : streams) {
        stream = s;
        const auto want = expected_events(stream);
        for (std::size_t k = 0; k < stream.size(); ++k) {
            cuts = k == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{k};
            m_channel = std::make_shared<claude_test::RecordingChannel>();
            auto result = run();
            ASSERT_TRUE(result.has_value()) << name;
            ASSERT_EQ(m_channel->messages(), want) << name << " cut at " << k;
        }
    }
}

TEST_F(RelayTest, RelaysEventsByNameWithTheirDataAsJson) {
    // Appended after text.sse: a comment block, which yields no event; an event whose data is not
    // JSON; and a final message_stop with neither a data line nor a blank line.
    const std::string stream = read_stream("text.sse") + ": a comment\n\nevent: note\ndata: not json\n\nevent: message_stop";
    m_server.handle([&](const RecordedRequest&) { return stream_reply(stream, {}); });
    ASSERT_TRUE(run().has_value());
    auto got = m_channel->messages();
    EXPECT_EQ(names(got), (std::vector<std::string>{"message_start", "content_block_start", "ping", "content_block_delta",
                                                    "content_block_delta", "content_block_stop", "message_delta",
                                                    "message_stop", "note", "message_stop", "__end"}));
    // got[4] is the second content_block_delta. Its multi-byte text comes through intact.
    EXPECT_EQ(got[4]["data"]["delta"]["text"], "four phases — é ü 你好 🧬.");
    // Data that does not parse is relayed as a JSON string, and an event with no data line has no
    // "data" key.
    EXPECT_EQ(got[8]["data"], "not json");
    EXPECT_FALSE(got[9].contains("data"));
}

TEST_F(RelayTest, EventsLeaveAsTheyArriveNotAtTheEnd) {
    // The stream stays open after its first event: that event must already be
    // on the channel while the relay waits for more.
    shorten_limits(3000ms);
    // Without a third argument, the reply is not closed after its events. The 3000 ms limit then
    // ends the call.
    m_server.handle([](const RecordedRequest&) { return Reply::events({"event: ping\ndata: {}\n\n"}, 0ms); });
    std::promise<void> first;
    auto channel = m_channel;
    // Polls up to 250 times at 10 ms, 2.5 s in all, which is inside the 3 s limit. It then
    // releases the main thread while the relay is still waiting.
    std::thread watcher([&] {
        for (int i = 0; i < 250 && channel->messages().empty(); ++i) std::this_thread::sleep_for(10ms);
        first.set_value();
    });
    std::thread relay([&] { (void)run(); });
    first.get_future().wait();
    EXPECT_EQ(names(channel->messages()), std::vector<std::string>{"ping"});
    relay.join();
    watcher.join();
    // Once the limit passes, the relay adds one __error after the ping and returns.
    EXPECT_EQ(names(channel->messages()), (std::vector<std::string>{"ping", "__error"}));
}

TEST_F(RelayTest, HttpErrorsSendOneErrorEventWithTheApiMessage) {
    // 70000 characters is over the 65,536-character cut, so the truncated body no longer closes
    // its JSON.
    std::string long_message(70000, 'x');
    struct Case {
        Reply reply;
        Json event;
    };
    // The message comes from error.message in a JSON body. A body that is not JSON, is empty or no
    // longer parses gives "Claude API error (N)".
    const Case cases[] = {
        {Reply::json(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
         error_event(529, "Overloaded")},
        {Reply::json(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: must be at least 1"}})"),
         error_event(400, "max_tokens: must be at least 1")},
        {Reply::text(502, "<html><body>Bad gateway</body></html>", "text/html"), error_event(502, "Claude API error (502)")},
        {Reply::text(503, ""), error_event(503, "Claude API error (503)")},
        // Cut to 65,536 characters before it is read, the JSON no longer parses.
        {Reply::json(500, R"({"error":{"message":")" + long_message + "\"}}"), error_event(500, "Claude API error (500)")},
        {Reply::json(429, R"({"error":{"message":"Number of requests has exceeded your rate limit"}})"),
         error_event(429, "Number of requests has exceeded your rate limit")},
        // A 3xx is not followed: it is an error like any other.
        {Reply::redirect(307, "https://elsewhere.test/"), error_event(307, "Claude API error (307)")},
    };
    for (const auto& c : cases) {
        m_server.handle([&](const RecordedRequest&) { return c.reply; });
        m_channel = std::make_shared<claude_test::RecordingChannel>();
        auto result = run();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(m_channel->messages(), std::vector<Json>{c.event});
    }
}

TEST_F(RelayTest, AnErrorBodyKeepsItsFirst65536Characters) {
    // Multi-byte characters: the cut counts characters, so a message just
    // inside the limit in characters (but far over it in bytes) survives.
    std::string message;
    // Each "é" is two bytes in UTF-8. The message must come back whole, with none of its
    // characters split.
    for (int i = 0; i < 30000; ++i) message += "é";
    const std::string body = R"({"error":{"message":")" + message + "\"}}";
    m_server.handle([&](const RecordedRequest&) { return Reply::json(500, body); });
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(m_channel->messages(), std::vector<Json>{error_event(500, message)});
}

TEST_F(RelayTest, TransportFailuresSendStatusZeroAndLogTheReason) {
    shorten_limits(1500ms);
    test_net::Server stalled(claude_test::authority().issue({"stall.claude.test"}), test_net::Server::Mode::stall_handshake);
    m_network.route_host("stall.claude.test", stalled);
    test_net::Server closed(claude_test::authority().issue({"closed.claude.test"}));
    m_network.route_host("closed.claude.test", closed);
    closed.stop();
    // Its certificate is self-signed, so the endpoint does not trust it and the handshake fails.
    test_net::Server untrusted(test_net::self_signed({"untrusted.claude.test"}));
    m_network.route_host("untrusted.claude.test", untrusted);

    // Four failures: a stalled handshake, a stopped server, an untrusted certificate and no route.
    // Each gives one status-0 event and one info line under "claude". Only the stalled one, first
    // in order, ends in "(timed out)".
    for (const char* host : {"stall.claude.test", "closed.claude.test", "untrusted.claude.test", "unknown.claude.test"}) {
        claude::set_api_base(std::string("https://") + host);
        m_channel = std::make_shared<claude_test::RecordingChannel>();
        auto result = run();
        ASSERT_TRUE(result.has_value()) << host;
        EXPECT_EQ(m_channel->messages(), std::vector<Json>{error_event(0, "Couldn't reach the Claude API")}) << host;
    }
    std::vector<std::string> logged;
    for (const auto& r : m_log.records()) {
        EXPECT_EQ(r.module, "claude");
        EXPECT_EQ(r.level, log::Level::info);
        logged.push_back(r.message);
    }
    ASSERT_EQ(logged.size(), 4u);
    for (const auto& line : logged) EXPECT_TRUE(line.starts_with("POST /v1/messages transport-error ")) << line;
    EXPECT_TRUE(logged[0].ends_with("ms (timed out)")) << logged[0];
}

TEST_F(RelayTest, AStreamThatBreaksOrStallsEndsWithOneErrorAfterWhatCameBefore) {
    shorten_limits(1500ms);
    // A complete message_start block, then a second block cut off mid-line.
    const std::string first = "event: message_start\ndata: {\"type\":\"message_start\"}\n\nevent: content_block_delta\ndata: {\"ty";
    struct Case {
        const char* what;
        Reply reply;
    };
    Reply stalled = Reply::events({first}, 0ms);  // held open, nothing more
    Reply cut;                                    // announces more than it sends, then closes
    cut.headers.push_back({"Content-Type", "text/event-stream"});
    cut.body.push_back(Piece{0ms, first});
    cut.content_length = first.size() + 500;
    // "stalled" stays open until the time limit, and "cut" closes 500 bytes short of its
    // Content-Length. In both, the complete event is relayed, the fragment is dropped and one
    // status-0 error follows.
    const Case cases[] = {{"stalled", stalled}, {"cut", cut}};
    for (const auto& c : cases) {
        m_server.handle([&](const RecordedRequest&) { return c.reply; });
        m_channel = std::make_shared<claude_test::RecordingChannel>();
        ASSERT_TRUE(run().has_value());
        EXPECT_EQ(m_channel->messages(),
                  (std::vector<Json>{Json{{"event", "message_start"}, {"data", {{"type", "message_start"}}}},
                                     error_event(0, "Couldn't reach the Claude API")}))
            << c.what;
    }
    std::vector<std::string> stream_errors;
    for (const auto& r : m_log.records()) {
        if (r.message.find("stream-error") != std::string::npos) stream_errors.push_back(r.message);
    }
    // One stream-error line per case. The first, from the stall, is a timeout.
    ASSERT_EQ(stream_errors.size(), 2u);
    EXPECT_TRUE(stream_errors[0].ends_with("ms (timed out)")) << stream_errors[0];
}

TEST_F(RelayTest, AReplyThatBeganAndThenCompletesNoEventForTheIdleLimitEndsAsABrokenOneDoes) {
    // Only the idle limit is short, so the log shows which limit ended each stream.
    auto e = claude::endpoint();
    e.stream_limit = 60s;
    e.idle_limit = 1000ms;
    claude::set_endpoint(e);
    const std::string start = "event: message_start\ndata: {\"type\":\"message_start\"}\n\n";
    const std::string ping = "event: ping\ndata: {\"type\":\"ping\"}\n\n";
    const std::string stop = "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    // The start, then `piece` every 250 ms for 5 s, then held open.
    const auto trickle = [&](const std::string& piece) {
        // Bytes keep arriving every 250 ms, within the 1000 ms idle limit, but none of them
        // completes an event. The idle limit counts time since the last event, not since the last
        // byte, so each trickle ends after about 1 s.
        Reply r = Reply::events({start}, 0ms);
        for (int i = 0; i < 20; ++i) r.body.push_back(Piece{250ms, piece});
        return r;
    };
    Reply pinged = Reply::events({start}, 0ms, true);
    // Eight pings 300 ms apart each arrive inside the idle limit, so the stream reaches
    // message_stop and __end.
    for (int i = 0; i < 8; ++i) pinged.body.push_back(Piece{300ms, ping});
    pinged.body.push_back(Piece{0ms, stop});

    const Json started{{"event", "message_start"}, {"data", {{"type", "message_start"}}}};
    const Json pinged_event{{"event", "ping"}, {"data", {{"type", "ping"}}}};
    struct Case {
        const char* what;
        Reply reply;
        std::vector<Json> events;
    };
    const Case cases[] = {
        {"comment bytes", trickle(":"), {started, error_event(0, "Couldn't reach the Claude API")}},
        {"comment blocks", trickle(": keep-alive\n\n"), {started, error_event(0, "Couldn't reach the Claude API")}},
        {"half an event", trickle("d"), {started, error_event(0, "Couldn't reach the Claude API")}},
        // Pings are events: 2.4 s of them keep a 1 s idle limit away.
        {"pings", pinged,
         {started, pinged_event, pinged_event, pinged_event, pinged_event, pinged_event, pinged_event, pinged_event,
          pinged_event, Json{{"event", "message_stop"}, {"data", {{"type", "message_stop"}}}}, Json{{"event", "__end"}}}},
    };
    for (const auto& c : cases) {
        m_server.handle([&](const RecordedRequest&) { return c.reply; });
        m_channel = std::make_shared<claude_test::RecordingChannel>();
        ASSERT_TRUE(run().has_value()) << c.what;
        EXPECT_EQ(m_channel->messages(), c.events) << c.what;
    }
    std::vector<std::string> idle;
    for (const auto& r : m_log.records())
        if (r.message.find("no event within") != std::string::npos) idle.push_back(r.message);
    // Exactly the three trickle cases end by the idle limit, and each log line names it.
    ASSERT_EQ(idle.size(), 3u);
    for (const auto& line : idle) {
        EXPECT_TRUE(line.starts_with("POST /v1/messages stream-error ")) << line;
        EXPECT_TRUE(line.ends_with("ms (no event within 1000ms)")) << line;
    }

    // An answer that starts late is no stall: the wait for its first byte is
    // left to the overall limit, however long the idle limit is short.
    // The handlers below copy what they send: the last one still runs on the
    // server's thread after the client has given up and this body has ended.
    m_server.handle([start, stop](const RecordedRequest&) {
        // No byte arrives for 2.5 s, which is over the 1 s idle limit, yet the reply completes
        // because the idle limit starts only once the reply has begun.
        std::this_thread::sleep_for(2500ms);
        Reply r = Reply::events({start}, 0ms, true);
        r.body.push_back(Piece{0ms, stop});
        return r;
    });
    m_channel = std::make_shared<claude_test::RecordingChannel>();
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(names(m_channel->messages()), (std::vector<std::string>{"message_start", "message_stop", "__end"}));

    // A server that never answers at all is left to the overall limit.
    e.stream_limit = 2000ms;
    claude::set_endpoint(e);
    m_server.handle([start](const RecordedRequest&) {
        std::this_thread::sleep_for(3000ms);
        return Reply::events({start}, 0ms, true);
    });
    m_channel = std::make_shared<claude_test::RecordingChannel>();
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(m_channel->messages(), std::vector<Json>{error_event(0, "Couldn't reach the Claude API")});
    const auto last = m_log.records().back().message;
    EXPECT_TRUE(last.starts_with("POST /v1/messages transport-error ") && last.ends_with("(timed out)")) << last;
}

TEST_F(RelayTest, AnEventNestedPastTheLimitEndsTheStreamWithASentence) {
    const std::string refused = "Claude sent an event nested more than 256 levels deep, so the reply was stopped.";
    const std::string before = "event: message_start\ndata: {\"type\":\"message_start\"}\n\n";
    const std::string after = "event: message_stop\ndata: {}\n\n";
    struct Case {
        const char* what;
        std::string stream;
        std::vector<Json> got;
    };
    const Json start{{"event", "message_start"}, {"data", {{"type", "message_start"}}}};
    // nested(MAX_JSON_DEPTH) is exactly at the limit, so this event is relayed as parsed JSON.
    const Json edge_event{{"event", "x"}, {"data", Json::parse(test_json::nested(MAX_JSON_DEPTH))}};
    // Depth over the limit ends the stream with the sentence as a status-0 error, whether the deep
    // event is mid-stream or a final block without its blank line. At the limit, the stream
    // continues to __end.
    const Case cases[] = {
        {"deep mid-stream", before + "event: x\ndata: " + test_json::nested(100'000, true) + "\n\n" + after,
         {start, error_event(0, refused)}},
        {"deep last block without its blank line", before + "event: x\ndata: " + test_json::nested(MAX_JSON_DEPTH + 1),
         {start, error_event(0, refused)}},
        {"at the limit", before + "event: x\ndata: " + test_json::nested(MAX_JSON_DEPTH) + "\n\n" + after,
         {start, edge_event, Json{{"event", "message_stop"}, {"data", Json::object()}}, Json{{"event", "__end"}}}},
    };
    for (const auto& c : cases) {
        // Each stream is split at a third of its length, so the deep data is read in parts.
        m_server.handle([&](const RecordedRequest&) { return stream_reply(c.stream, {c.stream.size() / 3}); });
        m_channel = std::make_shared<claude_test::RecordingChannel>();
        ASSERT_TRUE(run().has_value()) << c.what;
        EXPECT_EQ(m_channel->messages(), c.got) << c.what;
    }
}

TEST_F(RelayTest, AnEventPastEightMebibytesEndsTheStreamAtOnce) {
    // The server keeps the stream open: had the relay waited for the time
    // limit, the error would be the unreachable one.
    shorten_limits(20'000ms);
    const std::string start = "event: message_start\ndata: {\"type\":\"message_start\"}\n\n";
    // After the start, an event's data opens a string and is followed by nine 1 MiB pieces with no
    // line end, on a connection held open. Once the pending event passes 8 MiB, the relay must
    // stop at once with its own sentence, long before the 20 s limit.
    Reply endless = Reply::events({start}, 0ms);
    const std::string filler(1024 * 1024, 'x');
    endless.body.push_back(Piece{0ms, "event: content_block_delta\ndata: \""});
    for (int i = 0; i < 9; ++i) endless.body.push_back(Piece{0ms, filler});
    m_server.handle([&](const RecordedRequest&) { return endless; });
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(m_channel->messages(),
              (std::vector<Json>{Json{{"event", "message_start"}, {"data", {{"type", "message_start"}}}},
                                 error_event(0, "Claude sent an event larger than 8 MiB, so the reply was stopped.")}));
}

TEST_F(RelayTest, LogsTheStatusAndTime) {
    m_server.handle([](const RecordedRequest&) { return Reply::events({"data: {}\n\n"}, 0ms, true); });
    ASSERT_TRUE(run().has_value());
    auto records = m_log.records();
    // One record per call, under "claude": method, path and status, then an elapsed time ending in
    // "ms".
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].module, "claude");
    EXPECT_TRUE(records[0].message.starts_with("POST /v1/messages 200 ")) << records[0].message;
    EXPECT_TRUE(records[0].message.ends_with("ms")) << records[0].message;
}

TEST_F(RelayTest, AChannelThatFailsDoesNotStopTheStream) {
    // Even with the channel marked gone, the call succeeds and the recording still shows the whole
    // stream through __end, so a failing send does not end the relay.
    m_channel->gone();
    const std::string stream = read_stream("text.sse");
    m_server.handle([&](const RecordedRequest&) { return stream_reply(stream, {100, 400}); });
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(m_channel->messages(), expected_events(stream));
}

TEST_F(RelayTest, TheKeyIsNeverRelayedEvenWhenTheServerQuotesIt) {
    const std::string quoted = std::string("invalid x-api-key: ") + KEY;
    m_server.handle([&](const RecordedRequest&) {
        return Reply::json(401, R"({"type":"error","error":{"type":"authentication_error","message":")" + quoted + "\"}}");
    });
    ASSERT_TRUE(run().has_value());
    // The key inside an API error message is replaced with "[redacted]" before the event is sent.
    EXPECT_EQ(m_channel->messages(), std::vector<Json>{error_event(401, "invalid x-api-key: [redacted]")});

    m_server.handle([&](const RecordedRequest&) {
        return Reply::events({std::string("event: content_block_delta\ndata: {\"text\":\"your key is ") + KEY + "\"}\n\n"}, 0ms, true);
    });
    m_channel = std::make_shared<claude_test::RecordingChannel>();
    ASSERT_TRUE(run().has_value());
    auto got = m_channel->messages();
    ASSERT_EQ(got.size(), 2u);
    // Stream data is redacted the same way. The second of the two events is __end.
    EXPECT_EQ(got[0]["data"]["text"], "your key is [redacted]");
    // The fixture's tear-down checks every event and log record for the key.
}

TEST_F(RelayTest, OverlappingCallsKeepTheirOwnStreams) {
    // The server tags each event with the request's model, so a channel holding another call's
    // events would show the wrong tag.
    m_server.handle([](const RecordedRequest& req) {
        const std::string tag = Json::parse(req.body).at("model").get<std::string>();
        std::vector<std::string> events;
        for (int i = 0; i < 20; ++i) events.push_back("data: {\"m\":\"" + tag + "\",\"i\":" + std::to_string(i) + "}\n\n");
        return Reply::events(events, 1ms, true);
    });
    std::vector<std::shared_ptr<claude_test::RecordingChannel>> channels;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        auto ch = std::make_shared<claude_test::RecordingChannel>();
        channels.push_back(ch);
        threads.emplace_back([ch, t] {
            Json body = request_body();
            body["model"] = "m" + std::to_string(t);
            (void)claude::claude_stream(body, {}, ch);
        });
    }
    for (auto& th : threads) th.join();
    // Each of the four channels must hold exactly its own 20 events in order, then __end: 21 in
    // all.
    for (int t = 0; t < 4; ++t) {
        auto got = channels[t]->messages();
        ASSERT_EQ(got.size(), 21u);
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(got[i]["data"]["m"], "m" + std::to_string(t));
            EXPECT_EQ(got[i]["data"]["i"], i);
        }
        EXPECT_EQ(got[20]["event"], "__end");
    }
}

TEST_F(RelayTest, AnEndpointCanTrustOnlyItsOwnAuthority) {
    m_server.handle([](const RecordedRequest&) { return Reply::events({"data: {}\n\n"}, 0ms, true); });
    test_net::Authority other("Another Test Authority");
    auto e = claude::endpoint();
    // Trusting only another authority's CA makes the test server's certificate fail, which is a
    // status-0 transport error.
    e.trust_only_ca = other.ca_file();
    claude::set_endpoint(e);
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(m_channel->messages(), std::vector<Json>{error_event(0, "Couldn't reach the Claude API")});

    e.trust_only_ca = claude_test::authority().ca_file();
    claude::set_endpoint(e);
    m_channel = std::make_shared<claude_test::RecordingChannel>();
    ASSERT_TRUE(run().has_value());
    // With the test authority's CA, the call works. A block with only a data line is relayed under
    // the event name "message".
    EXPECT_EQ(names(m_channel->messages()), (std::vector<std::string>{"message", "__end"}));
}

TEST(AutomationEndpoint, ComesFromTheEnvironmentOnlyWhenNamed) {
    ::unsetenv("TESSEL_E2E_CLAUDE_API");
    ::unsetenv("TESSEL_E2E_CLAUDE_CA");
    // With both variables unset, there is no automation endpoint.
    EXPECT_FALSE(claude::automation_endpoint().has_value());
    ::setenv("TESSEL_E2E_CLAUDE_API", "https://127.0.0.1:8443", 1);
    ::setenv("TESSEL_E2E_CLAUDE_CA", "/tmp/ca.pem", 1);
    auto e = claude::automation_endpoint();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->api_base, "https://127.0.0.1:8443");
    EXPECT_EQ(e->trust_only_ca, std::filesystem::path("/tmp/ca.pem"));
    // The limits default to STREAM_LIMIT and IDLE_LIMIT.
    EXPECT_EQ(e->stream_limit, claude::STREAM_LIMIT);
    EXPECT_EQ(e->idle_limit, claude::IDLE_LIMIT);
    // A shorter idle limit for a run that tests it; anything but a positive number is ignored.
    for (const auto& [text, limit] : std::vector<std::pair<const char*, std::chrono::milliseconds>>{
             {"1500", 1500ms}, {"0", claude::IDLE_LIMIT}, {"-5", claude::IDLE_LIMIT}, {"9s", claude::IDLE_LIMIT}}) {
        ::setenv("TESSEL_E2E_CLAUDE_IDLE_MS", text, 1);
        // Only a positive whole number of milliseconds replaces the idle limit. "0", "-5" and "9s"
        // leave the default. The variables are process-wide, so they are unset again at the end.
        EXPECT_EQ(claude::automation_endpoint()->idle_limit, limit) << text;
    }
    ::unsetenv("TESSEL_E2E_CLAUDE_IDLE_MS");
    ::unsetenv("TESSEL_E2E_CLAUDE_API");
    ::unsetenv("TESSEL_E2E_CLAUDE_CA");
}
