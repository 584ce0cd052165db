/*
 * Tests the companion's saved record: serialise_state writes a fixed layout that parse_state reads
 * back byte for byte, and parse_state rejects anything malformed or of the wrong shape. The file
 * functions load_state, save_state, first_home, spend_offer and existing_install are tested for
 * missing folders, bad files and write failures. Each file test works in its own TempDir, writing
 * STATE_FILE directly and then calling the function under test. Save failures are checked through
 * a LogRecorder that captures log records while it is alive.
 */
#include "companion/state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/deep_json.hpp"
#include "temp_dir.hpp"

using namespace tessel;
using namespace tessel::companion;

namespace {

// The exact text of a default PimState: two-space indent, edge "Right", ratio 0.72, and no newline
// after the closing brace.
const std::string FRESH =
    "{\n"
    "  \"spot\": {\n"
    "    \"edge\": \"Right\",\n"
    "    \"ratio\": 0.72\n"
    "  },\n"
    "  \"notified\": [],\n"
    "  \"seeded\": false,\n"
    "  \"home\": null,\n"
    "  \"offer\": false\n"
    "}";

// Sends every log record into records while alive; the destructor clears the sink because the
// lambda captures this and would otherwise outlive the vector.
struct LogRecorder {
    std::vector<log::Record> records;
    LogRecorder() {
        log::set_sink([this](const log::Record& r) { records.push_back(r); });
    }
    ~LogRecorder() { log::set_sink(nullptr); }
};

}  // namespace

// The whole text is compared, so any change in spacing, key order or a trailing newline fails
// here.
TEST(PimStateFormat, FreshRecordIsTenLinesWithoutFinalBreak) {
    auto text = serialise_state(PimState{});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, FRESH);
}

// The notified entries include an escaped quote, a newline and a non-ASCII character; the last
// check needs the re-serialised text to equal the input, so escapes and the "1.0" ratio form must
// come out exactly as they were read.
TEST(PimStateFormat, FullRecordRoundTripsByteForByte) {
    const std::string text =
        "{\n"
        "  \"spot\": {\n"
        "    \"edge\": \"Left\",\n"
        "    \"ratio\": 1.0\n"
        "  },\n"
        "  \"notified\": [\n"
        "    \"class:1\",\n"
        "    \"due: \\\"quoted\\\"\\n\",\n"
        "    \"mark:é\"\n"
        "  ],\n"
        "  \"seeded\": true,\n"
        "  \"home\": \"orb\",\n"
        "  \"offer\": true\n"
        "}";
    auto state = parse_state(text);
    ASSERT_TRUE(state.has_value()) << state.error().message;
    EXPECT_EQ(state->spot.edge, OrbEdge::Left);
    EXPECT_EQ(state->spot.ratio, 1.0);
    EXPECT_EQ(state->notified, (std::vector<std::string>{"class:1", "due: \"quoted\"\n", "mark:é"}));
    EXPECT_TRUE(state->seeded);
    EXPECT_EQ(state->home, "orb");
    EXPECT_TRUE(state->offer);
    EXPECT_EQ(serialise_state(*state).value(), text);
}

// Each case checks both the written digits and that parsing them gives back the identical double:
// 0.1 + 0.2 needs seventeen digits, 1e15 is written in full with ".0", and 1e16 switches to
// exponent form.
TEST(PimStateFormat, RatioIsWrittenInShortestFormThatReadsBack) {
    struct Case {
        double value;
        const char* written;
    };
    const Case cases[] = {
        {0.72, "0.72"},       {1.0, "1.0"},          {0.0, "0.0"},         {0.5, "0.5"},
        {0.1 + 0.2, "0.30000000000000004"},         {1e-7, "1e-7"},       {1.5e-7, "1.5e-7"},
        {0.0001, "0.0001"},   {123456.25, "123456.25"}, {1e15, "1000000000000000.0"},
        {1e16, "1e16"},       {-0.25, "-0.25"},       {1.3, "1.3"},
    };
    for (const auto& c : cases) {
        PimState state;
        state.spot.ratio = c.value;
        auto text = serialise_state(state);
        ASSERT_TRUE(text.has_value());
        // Matching the key, the digits and the following newline makes sure the number is the
        // whole value, so "0.7" cannot pass as a prefix of "0.72".
        EXPECT_NE(text->find(std::string("\"ratio\": ") + c.written + "\n"), std::string::npos)
            << c.written << " in " << *text;
        auto back = parse_state(*text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->spot.ratio, c.value) << c.written;
    }
}

// Once NOTIFIED_KEPT is reached, remember_notified drops the oldest entry: after 501 inserts of
// id0 to id500, only id1 to id500 remain.
TEST(PimStateFormat, OnlyTheNewestFiveHundredIdsStay) {
    PimState state;
    for (int i = 0; i < 501; ++i) remember_notified(state, "id" + std::to_string(i));
    ASSERT_EQ(state.notified.size(), NOTIFIED_KEPT);
    EXPECT_EQ(state.notified.front(), "id1");
    EXPECT_EQ(state.notified.back(), "id500");

    // A record that somehow holds more is written with the newest 500 only.
    for (int i = 501; i < 700; ++i) state.notified.push_back("id" + std::to_string(i));
    // The record now holds 700 entries in memory; serialising keeps only the last 500, id200 to
    // id699, and that is what parsing reads back.
    auto back = parse_state(serialise_state(state).value());
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->notified.size(), NOTIFIED_KEPT);
    EXPECT_EQ(back->notified.front(), "id200");
    EXPECT_EQ(back->notified.back(), "id699");
}

// An object may hold any subset of keys, and unknown keys are ignored; an array gives the values
// in key order. Any field that is not given keeps its default.
TEST(PimStateRead, AcceptedShapes) {
    struct Case {
        const char* name;
        std::string text;
        PimState expected;
    };
    PimState notch;
    notch.home = "notch";
    PimState offer_on;
    offer_on.offer = true;
    PimState from_array;
    from_array.spot = {OrbEdge::Top, 0.25};
    from_array.notified = {"a"};
    from_array.seeded = true;
    PimState whole_ratio;
    whole_ratio.spot = {OrbEdge::Left, 1.0};
    PimState high_ratio;
    high_ratio.spot = {OrbEdge::Right, 1.3};
    // The outer object plus 127 arrays gives 128 levels, the deepest nesting accepted; the failing
    // case in the next test adds one more level.
    std::string deep_ok = "{\"x\": " + std::string(127, '[') + std::string(127, ']') + ", \"offer\": true}";

    const Case cases[] = {
        {"home alone", R"({"home": "notch"})", notch},
        {"unknown key beside offer", R"({"mood": [1, {"a": 2}], "offer": true})", offer_on},
        {"array in key order", R"([["Top", 0.25], ["a"], true])", from_array},
        {"empty array", "[]", PimState{}},
        {"empty object", "{}", PimState{}},
        {"whole ratio", R"({"spot": {"edge": "Left", "ratio": 1}})", whole_ratio},
        {"ratio as stored", R"({"spot": {"ratio": 1.3, "edge": "Right", "extra": null}})", high_ratio},
        {"home null", R"({"home": null})", PimState{}},
        {"white space around", " \n\t{\"offer\": true}\n ", offer_on},
        {"nesting of 128 levels", deep_ok, offer_on},
    };
    // The whole record is compared, so a field set by mistake fails the case as well as a field
    // left unset.
    for (const auto& c : cases) {
        auto state = parse_state(c.text);
        ASSERT_TRUE(state.has_value()) << c.name << ": " << state.error().message;
        EXPECT_EQ(*state, c.expected) << c.name;
    }
}

// Most cases carry "home": "orb" next to the fault, so a loader that kept the good fields would
// return a non-default record and fail the check.
TEST(PimStateRead, EveryBadFileGivesTheWholeDefaultRecord) {
    // 129 levels: one past the accepted limit.
    const std::string deep = "{\"x\": " + std::string(128, '[') + std::string(128, ']') + ", \"home\": \"orb\"}";
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "home=orb"},
        {"empty file", ""},
        {"trailing comma", R"({"home": "orb",})"},
        {"text after the value", R"({"home": "orb"} x)"},
        {"second value", R"({"home": "orb"} {})"},
        {"edge Bottom", R"({"home": "orb", "spot": {"edge": "Bottom", "ratio": 0.5}})"},
        {"edge in lower case", R"({"home": "orb", "spot": {"edge": "left", "ratio": 0.5}})"},
        {"spot without ratio", R"({"home": "orb", "spot": {"edge": "Left"}})"},
        {"spot without edge", R"({"home": "orb", "spot": {"ratio": 0.5}})"},
        {"spot null", R"({"home": "orb", "spot": null})"},
        {"spot array too long", R"({"home": "orb", "spot": ["Left", 0.5, 1]})"},
        {"ratio as text", R"({"home": "orb", "spot": {"edge": "Left", "ratio": "0.5"}})"},
        {"ratio beyond a double", R"({"home": "orb", "spot": {"edge": "Left", "ratio": 1e400}})"},
        {"same key twice", R"({"home": "orb", "home": "notch"})"},
        {"same key twice inside spot", R"({"home": "orb", "spot": {"edge": "Left", "edge": "Top", "ratio": 0}})"},
        {"nesting deeper than 128", deep},
        {"nesting a hundred thousand deep", "{\"x\": " + test_json::nested(100'000, true) + "}"},
        {"notified not a list", R"({"home": "orb", "notified": "a"})"},
        {"notified with a number", R"({"home": "orb", "notified": ["a", 1]})"},
        {"seeded as text", R"({"home": "orb", "seeded": "yes"})"},
        {"offer null", R"({"home": "orb", "offer": null})"},
        {"home a number", R"({"home": 5})"},
        {"too many array values", R"([["Left", 0.5], [], false, "orb", true, 1])"},
        {"a bare string", R"("orb")"},
        {"a comment", "{\"home\": \"orb\" /* note */}"},
        {"invalid UTF-8", "{\"home\": \"orb\", \"notified\": [\"\xff\"]}"},
    };
    // A single folder is reused; each write replaces STATE_FILE before it is loaded.
    TempDir dir;
    for (const auto& [name, text] : cases) {
        EXPECT_FALSE(parse_state(text).has_value()) << name;
        dir.write(STATE_FILE, text);
        EXPECT_EQ(load_state(dir.path()), PimState{}) << name;
    }
}

// Covers no folder at all, a folder without the file, and a directory in the file's place;
// first_home still returns true then, because no home of "notch" can be read.
TEST(PimStateFile, MissingOrUnreadableGivesDefaults) {
    TempDir dir;
    EXPECT_EQ(load_state(std::nullopt), PimState{});
    EXPECT_EQ(load_state(dir.path()), PimState{});
    std::filesystem::create_directory(dir.path() / STATE_FILE);
    EXPECT_EQ(load_state(dir.path()), PimState{});
    EXPECT_TRUE(first_home(dir.path()));
}

// save_state creates the missing "a/b" folders. The file must equal serialise_state's output, load
// back as an equal record, and be the only entry in its folder.
TEST(PimStateFile, SaveCreatesFoldersAndWritesExactBytes) {
    TempDir dir;
    const auto app_data = dir.path() / "a" / "b";
    PimState state;
    state.home = "notch";
    save_state(app_data, state);
    auto expected = serialise_state(state).value();
    std::ifstream in(app_data / STATE_FILE, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, expected);
    EXPECT_EQ(load_state(app_data), state);
    // Only the record is left behind: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_data), std::filesystem::directory_iterator()), 1);
}

// A NaN ratio cannot be serialised, so save_state logs one warning and leaves the existing file
// untouched.
TEST(PimStateFile, SaveProblemsAreLoggedAndLeaveTheFileAsItWas) {
    TempDir dir;
    LogRecorder recorder;

    dir.write(STATE_FILE, "{\"home\": \"orb\"}");
    PimState broken;
    broken.spot.ratio = std::numeric_limits<double>::quiet_NaN();
    save_state(dir.path(), broken);
    EXPECT_EQ(dir.read(STATE_FILE), "{\"home\": \"orb\"}");
    ASSERT_EQ(recorder.records.size(), 1u);
    EXPECT_EQ(recorder.records[0].level, log::Level::warning);
    EXPECT_EQ(recorder.records[0].module, "companion");
    EXPECT_EQ(recorder.records[0].message.rfind("couldn't serialise the orb's spot (", 0), 0u)
        << recorder.records[0].message;

    // A file where the folder should be: the folder cannot exist, so the write fails.
    dir.write("blocked", "x");
    // "blocked" is a regular file, so no folder can be created under it and a second message is
    // logged.
    save_state(dir.path() / "blocked", PimState{});
    ASSERT_EQ(recorder.records.size(), 2u);
    EXPECT_EQ(recorder.records[1].module, "companion");
    EXPECT_EQ(recorder.records[1].message.rfind("couldn't remember where the orb was left (", 0), 0u)
        << recorder.records[1].message;

    save_state(std::nullopt, PimState{});  // no folder: silently nothing
    EXPECT_EQ(recorder.records.size(), 2u);
}

// Only the exact lower-case "notch" gives false; null, other names and "Notch" all give true.
TEST(PimStateFile, FirstHomeIsFalseOnlyForNotch) {
    TempDir dir;
    const std::pair<const char*, bool> cases[] = {
        {R"({"home": "notch"})", false}, {R"({"home": "orb"})", true}, {R"({"home": null})", true},
        {R"({"home": "Notch"})", true},  {R"({"home": "menubar"})", true},
    };
    for (const auto& [text, expected] : cases) {
        dir.write(STATE_FILE, text);
        EXPECT_EQ(first_home(dir.path()), expected) << text;
    }
}

// With offer false the file keeps its exact compact bytes. With offer true it is rewritten in
// serialised form, with offer cleared and home kept.
TEST(PimStateFile, SpendOfferWritesOnlyWhenAnOfferIsPending) {
    TempDir dir;
    dir.write(STATE_FILE, R"({"offer":false,"home":"orb"})");
    spend_offer(dir.path());
    EXPECT_EQ(dir.read(STATE_FILE), R"({"offer":false,"home":"orb"})");

    dir.write(STATE_FILE, R"({"offer":true,"home":"orb"})");
    spend_offer(dir.path());
    PimState expected;
    expected.home = "orb";
    EXPECT_EQ(dir.read(STATE_FILE), serialise_state(expected).value());
}

// True when the named entry exists, whether a file or a directory; false with no folder or a
// missing one.
TEST(PimStateFile, ExistingInstallSeesFilesAndFolders) {
    TempDir dir;
    EXPECT_FALSE(existing_install(dir.path(), "settings.json"));
    dir.write("settings.json", "{}");
    std::filesystem::create_directory(dir.path() / "onboarding.json");
    EXPECT_TRUE(existing_install(dir.path(), "settings.json"));
    EXPECT_TRUE(existing_install(dir.path(), "onboarding.json"));
    EXPECT_FALSE(existing_install(std::nullopt, "settings.json"));
    EXPECT_FALSE(existing_install(dir.path() / "missing", "settings.json"));
}
