/*
 * Tests the command table and read_arguments, which checks a command's payload against its row's
 * argument specs and returns the values as Args, indexed in table order. Helpers look a row up by
 * name and read a payload through an Invoke. The cases fix the wording of each refusal and which
 * key is named when several are wrong. They also fix how whole numbers, strings, pairs and
 * channels are judged, how the page's raw text keeps key order, and that a channel is opened only
 * once every other argument is accepted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "commands/table.hpp"
#include "support/recording.hpp"

using namespace tessel;
using namespace tessel::commands;

namespace {

const Row& row(std::string_view name) {
    auto table = command_table();
    auto it = std::find_if(table.begin(), table.end(), [&](const Row& r) { return r.name == name; });
    // Throwing makes a renamed or removed command fail the test that asks for it.
    if (it == table.end()) throw std::runtime_error("no row " + std::string(name));
    return *it;
}

Result<Args> read(std::string_view name, Json args) {
    Invoke invoke(std::string(name), std::move(args));
    return read_arguments(row(name), invoke.call);
}

// 18446744073709551615 is the largest 64-bit unsigned value, the top of the range fileId accepts.
const std::string U64_REFUSED = "Command canvas_download got an invalid fileId argument: expected a whole number "
                                "from 0 to 18446744073709551615.";

}  // namespace

TEST(CommandTable, HoldsThirtyNineUniqueRowsWithTwentyFourOnTheMainThread) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 39u);
    std::set<std::string_view> names;
    int main_rows = 0;
    for (const Row& r : table) {
        // insert returns false for a repeated name, which flags duplicates.
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        if (r.runs == Runs::main_thread) ++main_rows;
        // Channels come after every other argument.
        bool seen_channel = false;
        // seen_channel holds whether the previous keyed argument was a channel, so any keyed
        // argument after a channel fails. Entries with empty keys are skipped.
        for (const ArgSpec& a : r.args) {
            if (a.key.empty()) continue;
            EXPECT_FALSE(seen_channel) << r.name;
            seen_channel = a.kind == Kind::channel;
        }
    }
    EXPECT_EQ(main_rows, 24);
}

TEST(ArgumentReading, RefusalsAndAcceptances) {
    struct Case {
        const char* command;
        Json args;
        std::string refusal;  // empty: accepted
    };
    const Json d = {{"destDir", "/tmp"}};
    // Returns a changed copy, so every case starts from the same shared payload.
    auto with = [](Json base, const char* key, Json value) {
        base[key] = std::move(value);
        return base;
    };
    const Json notify = {{"id", "class:1"}, {"title", "t"}, {"body", "b"}};
    const Json query = {{"method", "GET"}, {"path", "/api/v1/courses"}};
    // Whole numbers accept 42.0 but not 12.5, and range ends are exact: 2^64 - 1 passes for fileId
    // and 2^32 - 1 for now, while one more fails. Keys are checked in table order and reading
    // stops at the first refusal, so title is named before body and now.
    const Case cases[] = {
        // Whole numbers: fractions, negatives and strings are refused.
        {"canvas_download", with(d, "fileId", 12.5), U64_REFUSED},
        {"canvas_download", with(d, "fileId", -1), U64_REFUSED},
        {"canvas_download", with(d, "fileId", "42"), U64_REFUSED},
        {"canvas_download", with(d, "fileId", nullptr), U64_REFUSED},
        {"canvas_download", with(d, "fileId", Json::parse("18446744073709551616")), U64_REFUSED},
        {"canvas_download", with(d, "fileId", 42), ""},
        {"canvas_download", with(d, "fileId", Json::parse("18446744073709551615")), ""},
        {"canvas_download", with(d, "fileId", Json::parse("42.0")), ""},
        // A key in the wrong case is a missing key.
        {"canvas_download", with(d, "fileid", 42), "Command canvas_download is missing its fileId argument."},
        {"canvas_download", with(with(d, "fileId", 42), "filename", 5),
         "Command canvas_download got an invalid filename argument: expected a string or null."},
        {"pim_notify", with(notify, "now", Json::parse("4294967296")),
         "Command pim_notify got an invalid now argument: expected a whole number from 0 to 4294967295."},
        {"pim_notify", with(notify, "now", 0), ""},
        {"pim_notify", with(notify, "now", Json::parse("4294967295")), ""},
        // The first refused key is the one named; later keys are not examined.
        {"pim_notify", Json{{"body", "b"}, {"now", 0}}, "Command pim_notify is missing its id argument."},
        {"pim_notify", Json{{"id", "x"}, {"title", 7}, {"body", 1}, {"now", -1}},
         "Command pim_notify got an invalid title argument: expected a string."},
        {"canvas_request", with(query, "query", Json::parse(R"([["a"]])")),
         "Command canvas_request got an invalid query argument: expected a list of pairs of strings."},
        {"canvas_request", with(query, "query", Json::parse(R"([["a", "b", "c"]])")),
         "Command canvas_request got an invalid query argument: expected a list of pairs of strings."},
        {"canvas_request", with(query, "query", Json::parse(R"(["a", "b"])")),
         "Command canvas_request got an invalid query argument: expected a list of pairs of strings."},
        {"canvas_request", with(query, "query", Json::parse(R"([["a", 1]])")),
         "Command canvas_request got an invalid query argument: expected a list of pairs of strings."},
        {"canvas_request", with(query, "query", Json::array()), ""},
        {"canvas_request", with(query, "query", Json::parse(R"([["per_page", "100"], ["page", "2"]])")), ""},
        {"pim_notify_seed", Json{{"ids", Json::parse(R"(["a", null])")}},
         "Command pim_notify_seed got an invalid ids argument: expected a list of strings."},
        {"pim_notify_seed", Json{{"ids", Json::array()}}, ""},
        {"haptic", Json{{"pattern", ""}, {"extra", {1, 2}}}, ""},
        {"haptic", Json{{"pattern", nullptr}}, "Command haptic got an invalid pattern argument: expected a string."},
        {"pim_orb_drag", Json{{"dx", 1.5}, {"dy", -3}}, ""},
        {"pim_orb_drag", Json{{"dx", "1"}, {"dy", 0}}, "Command pim_orb_drag got an invalid dx argument: expected a number."},
        {"pim_orb_drag", Json{{"dx", 1}, {"dy", nullptr}}, "Command pim_orb_drag got an invalid dy argument: expected a number."},
        // No object at all reads as an empty one.
        {"secret_exists", Json(), "Command secret_exists is missing its key argument."},
        // A list, a bare value or raw bytes cannot hold the keys.
        {"secret_exists", Json::array({"anthropic_api_key"}),
         "Command secret_exists got an invalid key argument: expected the arguments as a JSON object."},
        {"secret_exists", Json::binary({1, 2, 3}),
         "Command secret_exists got an invalid key argument: expected the arguments as a JSON object."},
        // Commands without arguments take any payload at all.
        {"settings_defaults", Json(), ""},
        {"settings_defaults", Json::object(), ""},
        {"pim_show_main", Json{{"anything", true}}, ""},
        {"update_restart", Json::array({1}), ""},
        {"refs_fetch", Json::binary({0xff}), ""},
        {"claude_key_check", Json("text"), ""},
    };
    for (const auto& c : cases) {
        auto got = read(c.command, c.args);
        if (c.refusal.empty()) {
            // got.error() is only reached when the expectation fails, that is when there is no
            // value.
            EXPECT_TRUE(got.has_value()) << c.command << " " << c.args.dump() << ": " << got.error().message;
        } else {
            ASSERT_FALSE(got.has_value()) << c.command << " " << c.args.dump();
            EXPECT_EQ(got.error().message, c.refusal) << c.command << " " << c.args.dump();
        }
    }
}

TEST(ArgumentReading, RecordsAreReadByTheirOwnReader) {
    // Any refusal from the record's reader follows the common prefix; rfind at position 0 tests
    // for that prefix.
    EXPECT_TRUE(read("pim_notch_publish", {{"content", Json::object()}}).has_value());
    for (Json bad : {Json("x"), Json{{"classes", "x"}}}) {
        auto got = read("pim_notch_publish", {{"content", bad}});
        ASSERT_FALSE(got.has_value()) << bad.dump();
        EXPECT_EQ(got.error().message.rfind("Command pim_notch_publish got an invalid content argument: ", 0), 0u)
            << got.error().message;
    }
}

TEST(ArgumentReading, ReadValuesArriveInTableOrder) {
    // Indexes follow the table, fileId 0, destDir 1 and filename 2, not the payload's key order. A
    // null filename and an absent one both read as nullopt.
    auto got = read("canvas_download", {{"filename", nullptr}, {"fileId", 42}, {"destDir", "Week 1"}});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->whole(0), 42u);
    EXPECT_EQ(got->text(1), "Week 1");
    EXPECT_EQ(got->optional_text(2), std::nullopt);
    auto missing = read("canvas_download", {{"fileId", 42}, {"destDir", "Week 1"}});
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->optional_text(2), std::nullopt);
    // An empty destDir is still a string and is accepted.
    auto named = read("canvas_download", {{"fileId", 42}, {"destDir", ""}, {"filename", "a.pdf"}});
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->optional_text(2), "a.pdf");

    auto query = read("canvas_request", {{"method", "GET"}, {"path", "/x"}, {"query", Json::parse(R"([["a", "b"]])")}});
    ASSERT_TRUE(query.has_value());
    EXPECT_EQ(query->pairs(2), (Pairs{{"a", "b"}}));
}

TEST(ArgumentReading, AnOrderedValueKeepsThePagesKeyOrder) {
    const std::string body = R"({"model":"m","stream":false,"max_tokens":5,"messages":[{"role":"user","content":"x"}]})";
    // raw_args gives the reader the page's text, so body keeps its written key order and dumps
    // byte for byte equal to body.
    const std::string raw = R"({"onEvent":{"__channel":3},"betas":[],"body":)" + body + "}";
    Invoke call("claude_stream", Json::parse(raw));
    call.call.raw_args = raw;
    auto got = read_arguments(row("claude_stream"), call.call);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->ordered_json(0).dump(), body);

    // Without the page's text (a tool, a test) the parsed value is used as it is.
    Invoke bare("claude_stream", Json::parse(raw));
    auto plain = read_arguments(row("claude_stream"), bare.call);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->ordered_json(0), OrderedJson(Json::parse(body)));
}

TEST(ArgumentReading, ChannelsAreOpenedLastAndOnlyWhenValid) {
    {
        // body is index 0 and onEvent index 2, so the channel comes last even though the payload
        // lists it first. A null body reads as a null ordered value.
        Invoke call("claude_stream", {{"onEvent", {{"__channel", 7}}}, {"body", nullptr}, {"betas", {"x"}}});
        auto got = read_arguments(row("claude_stream"), call.call);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_TRUE(got->ordered_json(0).is_null());
        // call.opened lists the channel ids the reader asked to open.
        EXPECT_EQ(*call.opened, std::vector<std::uint64_t>{7});
        EXPECT_NE(got->channel(2), nullptr);
    }
    {
        // An earlier refusal leaves the channel unopened.
        Invoke call("claude_stream", {{"onEvent", {{"__channel", 7}}}, {"body", {}}, {"betas", "x"}});
        auto got = read_arguments(row("claude_stream"), call.call);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, "Command claude_stream got an invalid betas argument: expected a list of strings.");
        EXPECT_TRUE(call.opened->empty());
    }
    const std::string refused =
        "Command speech_start got an invalid onEvent argument: expected a channel from the calling page.";
    // A number, a string id, a different key and -1 all get the same refusal as a bad channel.
    for (Json bad : {Json(7), Json{{"__channel", "7"}}, Json{{"id", 7}}, Json{{"__channel", -1}}}) {
        Invoke call("speech_start", {{"locale", nullptr}, {"onEvent", bad}});
        auto got = read_arguments(row("speech_start"), call.call);
        ASSERT_FALSE(got.has_value()) << bad.dump();
        EXPECT_EQ(got.error().message, refused);
    }
    {
        Invoke call("speech_start", {{"locale", "en-AU"}});
        auto got = read_arguments(row("speech_start"), call.call);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, "Command speech_start is missing its onEvent argument.");
    }
    {
        // The page is gone: the channel cannot be opened.
        Invoke call("speech_start", {{"onEvent", {{"__channel", 3}}}});
        // When open_channel returns an empty pointer, the reader refuses the argument with the
        // same message as a bad channel.
        call.call.open_channel = [](std::uint64_t) { return std::shared_ptr<bridge::Channel>(); };
        auto got = read_arguments(row("speech_start"), call.call);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, refused);
    }
}
