/*
 * Covers the pill content path from JSON text to the shared snapshot. read_content_text accepts an
 * object or a positional array and refuses anything it cannot read exactly, with a message ending
 * in a period; clean caps the lists, tidies text, drops values it does not accept and clamps the
 * offset; pim_notch_publish reads the content, checks the calling window, cleans and stores it in
 * Shared, then posts a refresh to the main thread. current() copies the stored snapshot back out
 * for comparison.
 */
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/main_thread.hpp"
#include "notch/content.hpp"
#include "notch/publish.hpp"
#include "notch/shared.hpp"
#include "support/deep_json.hpp"

namespace tessel::notch {
namespace {

// Copies the snapshot under with_shared so the comparison works on a stable value.
NotchContent current() {
    return with_shared([](Shared& s) { return s.content; });
}

TEST(NotchContentReader, ReadsEveryKeyAndDefaults) {
    // Unknown keys are skipped whatever their shape, a null unit reads as absent, and a negative
    // time is allowed.
    auto c = read_content_text(R"({
        "classes": [{"title": "Lecture", "unit": "COMP1010", "place": "Law 101", "start": 10, "end": 20, "hue": "#112233"}],
        "blocks": [{"title": "Read"}],
        "due": [{"title": "Essay", "unit": null, "at": -5}],
        "unit": "COMP1010", "tzOffsetMin": -300, "ask": true, "unknown": {"a": [1, 2.5]}})");
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_EQ(c->classes.size(), 1u);
    EXPECT_EQ(c->classes[0], (Slot{"Lecture", "COMP1010", "Law 101", 10, 20, "#112233"}));
    // Missing slot fields default to zero times and absent strings.
    EXPECT_EQ(c->blocks[0], (Slot{"Read", std::nullopt, std::nullopt, 0, 0, std::nullopt}));
    EXPECT_EQ(c->due[0], (Due{"Essay", std::nullopt, -5}));
    EXPECT_EQ(c->unit, "COMP1010");
    EXPECT_EQ(c->tz_offset_min, -300);
    EXPECT_TRUE(c->ask);
}

TEST(NotchContentReader, AcceptsArraysOfValuesInKeyOrder) {
    // Positional form is classes, blocks, due, unit, then offset and ask; a short array leaves the
    // rest at their defaults.
    auto c = read_content_text(R"([[["Lecture", "COMP1010", null, 10]], [], [["Essay", null, 7]], "COMP1010"])");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->classes[0], (Slot{"Lecture", "COMP1010", std::nullopt, 10, 0, std::nullopt}));
    EXPECT_EQ(c->due[0], (Due{"Essay", std::nullopt, 7}));
    EXPECT_EQ(c->unit, "COMP1010");
    EXPECT_EQ(c->tz_offset_min, 0);
    EXPECT_FALSE(c->ask);
}

TEST(NotchContentReader, AcceptsTheExtremesOfEachRange) {
    auto c = read_content_text(
        R"({"due": [{"at": 9223372036854775807}, {"at": -9223372036854775808}], "tzOffsetMin": -2147483648})");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->due[0].at, INT64_MAX);
    EXPECT_EQ(c->due[1].at, INT64_MIN);
    EXPECT_EQ(c->tz_offset_min, INT32_MIN);
}

TEST(NotchContentReader, RefusesWhatItCannotRead) {
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        std::string_view json;
    };
    // Whole numbers must be written as plain integers: 1.0 and 1e3 are refused alongside 1.5.
    const Case cases[] = {
        {"duplicate key at the top", R"({"ask": true, "ask": false})"},
        {"duplicate key in a slot", R"({"classes": [{"start": 1, "start": 2}]})"},
        {"duplicate unknown key", R"({"x": 1, "x": 1})"},
        {"fractional start", R"({"classes": [{"start": 1.5}]})"},
        {"start written with a fraction part", R"({"classes": [{"start": 1.0}]})"},
        {"start written with an exponent", R"({"classes": [{"start": 1e3}]})"},
        {"offset of 2^31", R"({"tzOffsetMin": 2147483648})"},
        {"offset below the 32-bit range", R"({"tzOffsetMin": -2147483649})"},
        {"time of 2^63", R"({"due": [{"at": 9223372036854775808}]})"},
        {"time beyond 64 bits", R"({"due": [{"at": 100000000000000000000}]})"},
        {"surplus values in a slot", R"({"classes": [["t", null, null, 1, 2, null, "extra"]]})"},
        {"surplus values in a deadline", R"({"due": [["t", null, 1, 2]]})"},
        {"surplus values in the content", R"([[], [], [], null, 0, false, 1])"},
        {"title of the wrong type", R"({"classes": [{"title": 5}]})"},
        {"null title", R"({"due": [{"title": null}]})"},
        {"classes not a list", R"({"classes": {}})"},
        {"null classes", R"({"classes": null})"},
        {"unit of the wrong type", R"({"unit": 1010})"},
        {"ask as a string", R"({"ask": "true"})"},
        {"offset as a string", R"({"tzOffsetMin": "600"})"},
        {"a slot that is a string", R"({"blocks": ["Read"]})"},
        {"content that is a number", R"(5)"},
        {"not JSON", R"({"ask": tru})"},
        {"text after the value", R"({} x)"},
        {"text after a NUL byte", "{\"ask\": true}\0{\"ask\": false}"sv},
    };
    // The NUL case relies on the sv literal keeping the bytes after the NUL, so the reader must
    // see text after the value.
    for (const auto& c : cases) {
        auto got = read_content_text(c.json);
        ASSERT_FALSE(got) << c.name;
        EXPECT_FALSE(got.error().message.empty()) << c.name;
        EXPECT_EQ(got.error().message.back(), '.') << c.name << ": " << got.error().message;
    }
}

TEST(NotchContentReader, RefusesDeepNesting) {
    // Two hundred nested arrays are refused, while 127 levels under an unknown key below are still
    // read.
    std::string deep = R"({"x": )" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_FALSE(read_content_text(deep));
    // Far past the limit it is refused before anything is built.
    auto hostile = read_content_text(R"({"x": )" + test_json::nested(100'000, true) + "}");
    ASSERT_FALSE(hostile);
    EXPECT_EQ(hostile.error().message, "The pill content is nested too deeply.");
    EXPECT_TRUE(read_content_text(R"({"unknown": )" + test_json::nested(127) + "}"));
}

TEST(NotchContentReader, NamesTheFaultyValue) {
    auto got = read_content_text(R"({"classes": [{}, {"start": 1.5}]})");
    ASSERT_FALSE(got);
    // The message names the failing value by path, with list indexes in brackets and keys joined
    // by dots.
    EXPECT_EQ(got.error().message, "The pill content could not be read: \"classes[1].start\" must be a whole number.");
}

// Builds a slot with only a title and times, every optional field absent.
Slot slot(std::string title, std::int64_t start = 0, std::int64_t end = 0) {
    return Slot{std::move(title), std::nullopt, std::nullopt, start, end, std::nullopt};
}

TEST(NotchContentClean, CapsListsAndKeepsTheFirstEntries) {
    NotchContent c;
    // Lists over their caps are cut from the end: 17 classes and 20 blocks keep 16 each, 11
    // deadlines keep 10.
    for (int i = 0; i < 17; ++i) c.classes.push_back(slot("class " + std::to_string(i)));
    for (int i = 0; i < 20; ++i) c.blocks.push_back(slot("block " + std::to_string(i)));
    for (int i = 0; i < 11; ++i) c.due.push_back(Due{"due " + std::to_string(i), std::nullopt, i});
    const NotchContent out = clean(c);
    ASSERT_EQ(out.classes.size(), 16u);
    EXPECT_EQ(out.classes.back().title, "class 15");
    ASSERT_EQ(out.blocks.size(), 16u);
    ASSERT_EQ(out.due.size(), 10u);
    EXPECT_EQ(out.due.back().title, "due 9");
}

TEST(NotchContentClean, CleansEveryField) {
    NotchContent c;
    // Worked cases: line breaks and tabs become single spaces, whitespace-only text becomes
    // absent, an end of 50 before a start of 100 is raised to 100, and a hue is kept only as #
    // plus six hex digits.
    c.classes.push_back(Slot{"Week\n3\tlecture", " COMP1010 ", " \t ", 100, 50, "#aBc123"});
    c.classes.push_back(Slot{std::string(100, 't'), "comp1010", "Law\n101", 5, 6, "#abc12"});
    c.blocks.push_back(Slot{"Read", "COMP101", std::nullopt, 1, 2, "abc123"});
    c.due.push_back(Due{"  Essay\r\ndraft ", "MATH2001", 3});
    c.due.push_back(Due{"Quiz", "math2001", 4});
    c.unit = "comp1010";
    c.tz_offset_min = 900;
    c.ask = true;
    const NotchContent out = clean(c);
    // Units are trimmed, and only the upper-case codes COMP1010 and MATH2001 survive; lower-case
    // ones and the shorter COMP101 come out absent.
    EXPECT_EQ(out.classes[0], (Slot{"Week 3 lecture", "COMP1010", std::nullopt, 100, 100, "#aBc123"}));
    // A 100-character title is cut to 79 characters plus an ellipsis.
    EXPECT_EQ(out.classes[1], (Slot{std::string(79, 't') + "\u2026", std::nullopt, "Law 101", 5, 6, std::nullopt}));
    EXPECT_EQ(out.blocks[0], (Slot{"Read", std::nullopt, std::nullopt, 1, 2, std::nullopt}));
    // The \r\n pair becomes one space and the outer spaces are trimmed.
    EXPECT_EQ(out.due[0], (Due{"Essay draft", "MATH2001", 3}));
    EXPECT_EQ(out.due[1], (Due{"Quiz", std::nullopt, 4}));
    EXPECT_EQ(out.unit, std::nullopt);
    EXPECT_EQ(out.tz_offset_min, 840);
    EXPECT_TRUE(out.ask);
}

TEST(NotchContentClean, ClampsTheOffset) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {900, 840}, {-900, -840}, {600, 600}, {840, 840}, {-841, -840}, {INT32_MAX, 840}, {INT32_MIN, -840}};
    for (auto [in, want] : cases) {
        NotchContent c;
        c.tz_offset_min = in;
        EXPECT_EQ(clean(c).tz_offset_min, want) << in;
    }
}

// Publishing goes through the process-wide record; each test leaves it with a
// snapshot of its own, so none relies on what another left.
class NotchPublish : public ::testing::Test {
protected:
    void TearDown() override {
        // Clears the refresh hook and the main-thread poster so a later test doesn't call into
        // this one's lambdas.
        set_refresh({});
        main_thread::install({});
    }
};

TEST_F(NotchPublish, EmptyObjectPublishesAnEmptySnapshot) {
    // A non-empty snapshot is stored first so the empty one visibly resets it to the default
    // content, and the reply is JSON null.
    ASSERT_TRUE(pim_notch_publish(Json{{"content", {{"unit", "COMP1010"}, {"ask", true}}}}, "main"));
    auto r = pim_notch_publish(Json{{"content", Json::object()}}, "main");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(current(), NotchContent{});
}

TEST_F(NotchPublish, StoresTheCleanedSnapshot) {
    Json content = {{"classes", Json::array()}, {"due", Json::array()}, {"unit", " COMP1010 "}, {"tzOffsetMin", 900}};
    for (int i = 0; i < 17; ++i) content["classes"].push_back({{"title", "c" + std::to_string(i)}, {"start", i}});
    for (int i = 0; i < 11; ++i) content["due"].push_back({{"title", "d" + std::to_string(i)}, {"at", i}});
    ASSERT_TRUE(pim_notch_publish(Json{{"content", content}}, "main"));
    const NotchContent c = current();
    EXPECT_EQ(c.classes.size(), 16u);
    EXPECT_EQ(c.due.size(), 10u);
    EXPECT_EQ(c.unit, "COMP1010");
    EXPECT_EQ(c.tz_offset_min, 840);
    // can_ask is false because this content leaves ask unset.
    EXPECT_TRUE(can_ask() == false);
}

TEST_F(NotchPublish, OtherWindowsAreRefusedAndTheSnapshotStays) {
    ASSERT_TRUE(pim_notch_publish(Json{{"content", {{"unit", "COMP1010"}}}}, "main"));
    // Only the exact label "main" is accepted; a different case and an empty label are refused
    // too.
    for (const char* label : {"pim-popover", "pim-orb", "Main", ""}) {
        auto r = pim_notch_publish(Json{{"content", {{"unit", "MATH2001"}}}}, label);
        ASSERT_FALSE(r) << label;
        EXPECT_EQ(r.error().message, "Only Tessel's main window can update the pill");
    }
    EXPECT_EQ(current().unit, "COMP1010");
}

TEST_F(NotchPublish, UnreadableContentRejectsTheCallAndKeepsTheSnapshot) {
    ASSERT_TRUE(pim_notch_publish(Json{{"content", {{"unit", "COMP1010"}}}}, "main"));
    // Each text is refused for a different reason: duplicate key, fractional start, offset past 32
    // bits, surplus deadline value, content that is a string, and no content at all.
    const char* bad[] = {
        R"({"content": {"unit": "MATH2001", "unit": "MATH2001"}})",
        R"({"content": {"unit": "MATH2001", "classes": [{"start": 0.5}]}})",
        R"({"content": {"unit": "MATH2001", "tzOffsetMin": 2147483648}})",
        R"({"content": {"unit": "MATH2001", "due": [["t", null, 1, 2]]}})",
        R"({"content": "MATH2001"})",
        R"({})",
    };
    for (const char* args : bad) {
        auto r = pim_notch_publish_text(args, "main");
        EXPECT_FALSE(r) << args;
    }
    EXPECT_EQ(current().unit, "COMP1010");
}

TEST_F(NotchPublish, ReadErrorsComeBeforeTheWindowCheck) {
    // A duplicate key from a refused window reports the read error, not the window error.
    auto r = pim_notch_publish_text(R"({"content": {"ask": true, "ask": true}})", "pim-orb");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message, "Only Tessel's main window can update the pill");
}

TEST_F(NotchPublish, PostsARefreshThatRunsAfterTheReply) {
    std::vector<std::function<void()>> queue;
    // Posted work is queued rather than run, so the test decides when the refresh happens.
    main_thread::install([&](std::function<void()> fn) { queue.push_back(std::move(fn)); });
    int refreshed = 0;
    set_refresh([&] { ++refreshed; });
    ASSERT_TRUE(pim_notch_publish(Json{{"content", {{"ask", true}}}}, "main"));
    // The refresh has not run yet because publishing only posts it.
    EXPECT_EQ(refreshed, 0);
    ASSERT_EQ(queue.size(), 1u);
    queue.front()();
    EXPECT_EQ(refreshed, 1);
    EXPECT_TRUE(can_ask());
    // A refused call posts nothing.
    ASSERT_FALSE(pim_notch_publish(Json{{"content", Json::object()}}, "pim-popover"));
    EXPECT_EQ(queue.size(), 1u);
}

}  // namespace
}  // namespace tessel::notch
