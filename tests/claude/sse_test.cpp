/*
 * Tests the server-sent-events layer for the Claude API. parse_block turns one block of field
 * lines into an optional SseEvent. SseParser cuts a byte stream into blocks as pieces arrive
 * through push, and finish flushes the last block that has no blank line after it. Hand-written
 * streams and recorded streams from CLAUDE_STREAMS, in LF and CRLF form and cut at many places,
 * must give the same events every time. Further tests cover the per-block size limit that spends a
 * parser, lossy UTF-8 decoding, the JSON each event becomes for the page, and how an API error
 * body becomes a message.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "claude/claude.hpp"
#include "claude/sse.hpp"
#include "support/deep_json.hpp"

using namespace tessel;
using claude::SseEvent;
using claude::SseParser;

namespace {

std::string read_stream(const std::string& name) {
    // Binary mode keeps CR bytes untouched. A missing file yields an empty string, which the
    // chunking test rejects.
    std::ifstream in(std::string(CLAUDE_STREAMS) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns each LF into CR LF without looking at the byte before it, so a CR already before an LF
// becomes CR CR LF.
std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    return out;
}

// Feeds the stream to one parser in pieces that end at each cut and then at the end, so cuts must
// rise and stay within the stream. For a 10-byte stream and cuts {3}, the pieces are bytes 0-2 and
// 3-9. Events from every push come first, then any event finish returns.
std::vector<SseEvent> parse_in_pieces(const std::string& stream, const std::vector<std::size_t>& cuts) {
    SseParser parser;
    std::vector<SseEvent> events;
    std::size_t from = 0;
    auto take = [&](std::size_t to) {
        for (auto& e : parser.push(std::string_view(stream).substr(from, to - from))) events.push_back(std::move(e));
        from = to;
    };
    for (auto cut : cuts) take(cut);
    take(stream.size());
    if (auto last = parser.finish()) events.push_back(*last);
    return events;
}

const char* const STREAMS[] = {"text.sse", "tool_use.sse", "thinking.sse", "refusal.sse", "error_mid_stream.sse"};

}  // namespace

TEST(SseBlock, ParsesFieldsCommentsAndDefaults) {
    struct Case {
        std::string block;
        std::optional<SseEvent> event;
    };
    // The last event line wins, and data lines join with LF. A block with neither event nor data
    // gives no event, and a field without a colon has an empty value. Only one space after the
    // colon is dropped, and a trailing CR is trimmed. The name is message only when no event line
    // appears.
    const Case cases[] = {
        {"event: ping\ndata: {\"type\":\"ping\"}", SseEvent{"ping", "{\"type\":\"ping\"}"}},
        {"data: one\ndata: two\ndata:three", SseEvent{"message", "one\ntwo\nthree"}},
        {"event: a\nevent: b\ndata: x", SseEvent{"b", "x"}},
        {"event: message_stop", SseEvent{"message_stop", std::nullopt}},
        {": keep-alive\n:another comment", std::nullopt},
        {"id: 7\nretry: 100\nfoo: bar", std::nullopt},
        {"", std::nullopt},
        {"data", SseEvent{"message", ""}},
        {"data:  two spaces", SseEvent{"message", " two spaces"}},
        {"data: a: b", SseEvent{"message", "a: b"}},
        {"event: x\r\ndata: y\r", SseEvent{"x", "y"}},
        {"data: \ndata: ", SseEvent{"message", "\n"}},
        {"event\ndata: z", SseEvent{"", "z"}},
    };
    for (const auto& c : cases) EXPECT_EQ(claude::parse_block(c.block), c.event) << c.block;
}

TEST(SseParser, CutsBlocksAtLfLfAndCrLfCrLfOnly) {
    struct Case {
        std::string stream;
        std::vector<SseEvent> events;  // from push alone
        std::optional<SseEvent> last;  // from finish
    };
    const Case cases[] = {
        {"data: 1\n\ndata: 2\n\n", {{"message", "1"}, {"message", "2"}}, std::nullopt},
        {"data: 1\r\n\r\ndata: 2\r\n\r\n", {{"message", "1"}, {"message", "2"}}, std::nullopt},
        // CR LF LF separates through its LF LF; the stray CR goes as a line end.
        {"data: 1\r\n\ndata: 2", {{"message", "1"}}, SseEvent{"message", "2"}},
        // CR CR and LF CR LF separate nothing.
        {"data: 1\r\rdata: 2\n\r\nevent: e", {}, SseEvent{"e", "1\r\rdata: 2"}},
        {": only a comment\n\ndata: x\n\n", {{"message", "x"}}, std::nullopt},
        {"data: last without blank line\r\n", {}, SseEvent{"message", "last without blank line"}},
        {"\n\n\n\ndata: a\n\n", {{"message", "a"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SseParser parser;
        EXPECT_EQ(parser.push(c.stream), c.events) << c.stream;
        EXPECT_EQ(parser.finish(), c.last) << c.stream;
        // After finish, the parser holds no bytes whether or not a last event came out.
        EXPECT_EQ(parser.buffered(), 0u);
    }
}

TEST(SseParser, ASeparatorSplitAcrossPiecesYieldsTheEventOnTheSecondPiece) {
    SseParser lf;
    EXPECT_TRUE(lf.push("data: 1\n").empty());
    EXPECT_EQ(lf.push("\n"), (std::vector<SseEvent>{{"message", "1"}}));

    SseParser crlf;
    // Neither CR LF nor a following CR completes a separator, so each piece yields nothing until
    // the LF that makes CR LF CR LF.
    for (std::string piece : {"data: 1", "\r", "\n", "\r"}) EXPECT_TRUE(crlf.push(piece).empty()) << piece;
    EXPECT_EQ(crlf.push("\n"), (std::vector<SseEvent>{{"message", "1"}}));
    EXPECT_EQ(crlf.buffered(), 0u);
}

TEST(SseParser, EveryChunkingOfTheRecordedStreamsGivesTheSameEvents) {
    // A fixed seed makes the random cuts the same on every run, so a failure can be repeated.
    std::mt19937 random(20260701);
    for (const char* name : STREAMS) {
        for (const std::string& stream : {read_stream(name), with_crlf(read_stream(name))}) {
            ASSERT_FALSE(stream.empty()) << name;
            const auto whole = parse_in_pieces(stream, {});
            ASSERT_GE(whole.size(), 5u) << name;
            // Every single cut, every pair of neighbouring cuts, and random many-piece cuts.
            for (std::size_t k = 1; k < stream.size(); ++k) {
                // ASSERT stops at the first offset that differs instead of reporting every later
                // cut as well.
                ASSERT_EQ(parse_in_pieces(stream, {k}), whole) << name << " cut at " << k;
                if (k + 1 < stream.size()) {
                    ASSERT_EQ(parse_in_pieces(stream, {k, k + 1}), whole) << name << " " << k;
                }
            }
            for (int round = 0; round < 200; ++round) {
                std::vector<std::size_t> cuts;
                for (std::size_t at = 0;;) {
                    // Steps of 1 to 7 bytes give strictly rising cuts below the stream size, so no
                    // piece is empty.
                    at += 1 + random() % 7;
                    if (at >= stream.size()) break;
                    cuts.push_back(at);
                }
                ASSERT_EQ(parse_in_pieces(stream, cuts), whole) << name;
            }
        }
    }
}

TEST(SseParser, CrLfAndLfStreamsGiveTheSameEvents) {
    for (const char* name : STREAMS) {
        EXPECT_EQ(parse_in_pieces(read_stream(name), {}), parse_in_pieces(with_crlf(read_stream(name)), {})) << name;
    }
}

TEST(SseParser, KeepsOnlyTheUnfinishedBlock) {
    SseParser parser;
    std::size_t total = 0;
    for (int i = 0; i < 1000; ++i) {
        // Each block is handed out as soon as its blank line arrives, so nothing stays buffered.
        total += parser.push("data: {\"n\":" + std::to_string(i) + "}\n\n").size();
        EXPECT_EQ(parser.buffered(), 0u);
    }
    EXPECT_EQ(total, 1000u);
    parser.push("data: unfinished");
    // "data: unfinished" is 16 bytes: six for "data: " plus ten for the value, all held because no
    // separator has come.
    EXPECT_EQ(parser.buffered(), 16u);
}

TEST(SseParser, ABlockPastTheLimitSpendsTheParser) {
    constexpr std::size_t LIMIT = 64;
    const std::string at_limit = "data: " + std::string(LIMIT - 6, 'x');  // exactly LIMIT bytes
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::size_t events;  // yielded before (or without) the cut
        bool too_long;
    };
    // The limit does not count the separator: 64 bytes plus a blank line pass, while 65 bytes fail
    // whether whole or split 10 + 54 + 1. In the fourth case the two short blocks come out, then
    // the 68 trailing bytes trip the limit. The last case sends 5,800 bytes in 58-byte blocks, so
    // the limit applies per block, not per stream.
    const Case cases[] = {
        {"a block of exactly the limit", {at_limit + "\n\n"}, 1, false},
        {"one byte more, whole", {at_limit + "x\n\n"}, 0, true},
        {"one byte more, in small pieces", {at_limit.substr(0, 10), at_limit.substr(10), "x", "\r\n\r\n"}, 0, true},
        {"events before the long block still come", {"data: 1\n\ndata: 2\n\n" + at_limit + "yyyy"}, 2, true},
        {"no separator at all, fed a byte at a time", std::vector<std::string>(LIMIT + 4, "z"), 0, true},
        {"a long stream of short blocks", std::vector<std::string>(100, "data: " + std::string(50, 'w') + "\n\n"), 100, false},
    };
    for (const auto& c : cases) {
        SseParser parser(LIMIT);
        std::size_t events = 0;
        for (const auto& piece : c.pieces) events += parser.push(piece).size();
        EXPECT_EQ(events, c.events) << c.what;
        EXPECT_EQ(parser.too_long(), c.too_long) << c.what;
        if (c.too_long) {
            // Spent: nothing is kept and nothing more comes out.
            EXPECT_EQ(parser.buffered(), 0u) << c.what;
            EXPECT_TRUE(parser.push("data: later\n\n").empty()) << c.what;
            EXPECT_EQ(parser.finish(), std::nullopt) << c.what;
        }
    }
    // A default parser's limit is MAX_EVENT_BYTES, and a block of exactly that size still passes.
    EXPECT_EQ(SseParser().push("data: " + std::string(claude::MAX_EVENT_BYTES - 6, 'a') + "\n\n").size(), 1u);
}

TEST(SseParser, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // R is the UTF-8 encoding of U+FFFD, the replacement character.
    const std::string R = "\xEF\xBF\xBD";
    // Well-formed bytes pass unchanged. A truncated but otherwise valid prefix collapses to one R,
    // as in the cut-short and E2 82 cases. The overlong, surrogate and out-of-range forms give one
    // R per byte.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xF0\x9F\xA7\xAC", "\xC3\xA9\xF0\x9F\xA7\xAC"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xC0\xAF", R + R},                 // overlong form
        {"\xED\xA0\x80", R + R + R},         // surrogate
        {"\xF0\x9F\xA7", R},                 // cut short: one replacement
        {"\xE2\x82" "x", R + "x"},
        {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(claude::decode_utf8_lossy(c.bytes), c.text);

    SseParser parser;
    // The parser decodes data the same way, and the quote after the lone lead byte survives as its
    // own character.
    auto events = parser.push("data: \"caf\xC3\"\n\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "\"caf" + R + "\"");
}

TEST(ClaudeEvent, DataIsJsonWhenItParsesAndTextOtherwise) {
    // The exact text the page receives: "event" first, then the API's data
    // with its keys in the order they came.
    struct Case {
        SseEvent in;
        std::string out;
    };
    // JSON data is re-serialised compactly with keys in arrival order, so output_tokens stays
    // before input_tokens. Data that fails to parse, including a cut-off object, goes as a string,
    // multi-line JSON still parses, and an event without data has no data key.
    const Case cases[] = {
        {{"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})"},
         R"({"event":"content_block_delta","data":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}}})"},
        {{"message_delta", R"({ "usage": {"output_tokens": 9, "input_tokens": 3}, "delta": {"stop_reason": "end_turn"} })"},
         R"({"event":"message_delta","data":{"usage":{"output_tokens":9,"input_tokens":3},"delta":{"stop_reason":"end_turn"}}})"},
        {{"message", "hello"}, R"({"event":"message","data":"hello"})"},
        {{"message", "{\"cut\": "}, R"({"event":"message","data":"{\"cut\": "})"},
        {{"message", "1\n2"}, R"({"event":"message","data":"1\n2"})"},
        {{"message_stop", std::nullopt}, R"({"event":"message_stop"})"},
        {{"x", "[1,\n2]"}, R"({"event":"x","data":[1,2]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(claude::to_json(claude::to_channel_event(c.in).value()).dump(), c.out);

    // Nesting: up to the limit the data is JSON, past it the event is refused.
    const std::string edge = test_json::nested(MAX_JSON_DEPTH);
    auto kept = claude::to_channel_event({"x", edge});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->data->dump(), edge);
    // Both one level past the limit and a vastly deeper input must be refused with the same
    // message.
    for (std::size_t depth : {MAX_JSON_DEPTH + 1, std::size_t{100'000}}) {
        auto refused = claude::to_channel_event({"x", test_json::nested(depth, true)});
        ASSERT_FALSE(refused) << depth;
        EXPECT_EQ(refused.error().message,
                  "Claude sent an event nested more than 256 levels deep, so the reply was stopped.");
    }

    // The end and error events use names with two leading underscores; the error carries its HTTP
    // status and message as data.
    EXPECT_EQ(claude::to_json(claude::ClaudeEvent::end()), (Json{{"event", "__end"}}));
    EXPECT_EQ(claude::to_json(claude::ClaudeEvent::error(529, "Overloaded")).dump(),
              R"({"event":"__error","data":{"message":"Overloaded","status":529}})");
}

TEST(ApiErrorMessage, TakesTheApiMessageOrFallsBack) {
    struct Case {
        long status;
        std::string body;
        std::string message;
    };
    // The message is used only when error.message is a string, even an empty one. Non-JSON, a flat
    // error, a numeric message or an empty body fall back to the status.
    const Case cases[] = {
        {529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "Overloaded"},
        {400, R"({"error":{"message":""}})", ""},
        {502, "<html><body>Bad gateway</body></html>", "Claude API error (502)"},
        {500, R"({"error":"flat"})", "Claude API error (500)"},
        {404, R"({"error":{"message":7}})", "Claude API error (404)"},
        {418, "", "Claude API error (418)"},
    };
    for (const auto& c : cases) EXPECT_EQ(claude::api_error_message(c.status, c.body), c.message) << c.body;
}
