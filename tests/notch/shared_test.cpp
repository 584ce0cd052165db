/*
 * Tests the Shared record that placement and rendering code read and write. with_shared runs a
 * callback on the process-wide record under one lock and returns its result, while the other tests
 * call Shared's methods on a local instance. Covered: moving a waiting line into view, rendering
 * per phase with the shown line, the one-hour hide and its expiry through apply_placement, and the
 * body and fallback flags. The prefs tests read persona prefs from settings values and from a
 * settings file under XDG_DATA_HOME.
 */
#include "notch/shared.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tessel::notch {
namespace {

constexpr std::int64_t NOW = 1'741'564'800'000;  // a Monday in March 2025, 00:00 UTC

TEST(NotchSharedRecord, FirstUseSeesTheDefaults) {
    // Nothing in this test binary runs a placement pass, so these hold whatever ran before.
    const auto [hover, sneak] = with_shared([](Shared& s) { return s.step_flags(); });
    EXPECT_TRUE(hover);
    EXPECT_TRUE(sneak);
    EXPECT_FALSE(with_shared([](Shared& s) { return s.placement.has_value(); }));
    EXPECT_FALSE(with_shared([](Shared& s) { return s.docked || s.live || s.orb_fallback || s.notch_exists; }));
}

TEST(NotchSharedRecord, OneLockForManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            // Eight threads each append one character a thousand times. The read-modify-write runs
            // inside the callback, so only a lock held for the whole callback yields exactly 8000.
            for (int i = 0; i < 1000; ++i) with_shared([](Shared& s) { s.pending_line = s.pending_line.value_or("") + "."; });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(with_shared([](Shared& s) { return s.pending_line->size(); }), 8000u);
    // Puts the global record back at its default for the first test.
    with_shared([](Shared& s) { s.pending_line.reset(); });
}

TEST(NotchSharedRecord, SeeMovesTheWaitingLine) {
    Shared s;
    s.unseen = true;
    s.pending_line = "first";
    // see() clears the unseen mark and moves the pending line into shown_line, leaving no pending
    // line.
    s.see();
    EXPECT_FALSE(s.unseen);
    EXPECT_EQ(s.shown_line, "first");
    EXPECT_EQ(s.pending_line, std::nullopt);
    // With no waiting line the shown one stays; only the mark clears.
    s.unseen = true;
    s.see();
    EXPECT_FALSE(s.unseen);
    EXPECT_EQ(s.shown_line, "first");
}

TEST(NotchSharedRecord, RenderKeepsTheShownLineOnlyWhilePeeking) {
    Shared s;
    s.content.due = {Due{"Essay", std::nullopt, NOW + 2 * 86'400'000}};
    s.shown_line = "Quiz moved";
    // A peek with a shown line puts it in the detail after "New: " and keeps it, so repeated peeks
    // show the same line.
    auto peek = s.render(Phase::peek(), NOW);
    ASSERT_TRUE(peek);
    EXPECT_EQ(peek->look, (Look{LookKind::Peek, 0}));
    EXPECT_EQ(peek->text.detail, "New: Quiz moved");
    EXPECT_EQ(s.shown_line, "Quiz moved");

    // Any non-peek render drops the shown line, so it lasts only while peeking. The next peek
    // falls back to the nearest deadline.
    auto idle = s.render(Phase::idle(), NOW);
    ASSERT_TRUE(idle);
    EXPECT_EQ(s.shown_line, std::nullopt);
    // The next peek without a new line shows the next deadline.
    EXPECT_EQ(s.render(Phase::peek(), NOW)->text.detail, "Next due: Essay · Wed 12am");

    s.shown_line = "again";
    // A hidden phase renders nothing but still drops the shown line.
    EXPECT_EQ(s.render(Phase::hidden(), NOW), std::nullopt);
    EXPECT_EQ(s.shown_line, std::nullopt);
}

TEST(NotchSharedRecord, RenderCarriesTheUnseenMark) {
    Shared s;
    s.unseen = true;
    auto r = s.render(Phase::idle(), NOW);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->look, (Look{LookKind::Idle, 1}));
    EXPECT_EQ(r->text.wing_kind, 3);
}

TEST(NotchSharedRecord, HideForAnHour) {
    Shared s;
    s.hide_for_an_hour(NOW);
    // A second hide restarts the hour from its own time rather than stacking: 600000 + 3600000 =
    // 4200000 ms after NOW. It counts as expired from that instant on, not one millisecond before.
    s.hide_for_an_hour(NOW + 600'000);
    EXPECT_EQ(s.hidden_until, NOW + 600'000 + 3'600'000);
    EXPECT_FALSE(s.hide_expired(NOW + 4'199'999));
    EXPECT_TRUE(s.hide_expired(NOW + 4'200'000));

    // The placement pass reports a running hide and forgets a passed one.
    EXPECT_EQ(s.apply_placement({false, false}, true, Placement::Notch, NOW + 4'199'999), NOW + 4'200'000);
    EXPECT_EQ(s.hidden_until, NOW + 4'200'000);
    EXPECT_EQ(s.apply_placement({false, false}, true, Placement::Notch, NOW + 4'200'000), std::nullopt);
    EXPECT_EQ(s.hidden_until, std::nullopt);
    EXPECT_FALSE(s.hide_expired(NOW + 9'000'000));
}

TEST(NotchSharedRecord, PlacementAndBodyFlags) {
    Shared s;
    s.apply_placement({false, true}, true, Placement::Pill, NOW);
    EXPECT_EQ(s.step_flags(), std::make_pair(false, true));
    EXPECT_TRUE(s.notch_exists);
    EXPECT_EQ(s.placement, Placement::Pill);

    // close_body reports whether a body was docked, so only the close after an open returns true.
    EXPECT_FALSE(s.close_body());
    s.open_body();
    EXPECT_TRUE(s.docked);
    EXPECT_TRUE(s.close_body());
    EXPECT_FALSE(s.docked);

    s.give_up_notch();
    EXPECT_TRUE(s.orb_fallback);
    s.publish_live(true);
    EXPECT_TRUE(s.live);
    s.content.unit = "COMP1010";
    EXPECT_EQ(s.unit_for_filing(), "COMP1010");
    s.unseen = true;
    EXPECT_EQ(s.pill_content(), std::make_pair(s.content, true));
}

TEST(NotchPrefs, FromTheSettings) {
    struct Case {
        const char* name;
        PrefSettings settings;
        Home first_home;
        PersonaPrefs want;
    };
    auto settings = [](const char* home, const char* no_notch, const char* peek, const char* sneak, const char* orb) {
        return PrefSettings{home, no_notch, peek, sneak, orb};
    };
    // An unset or unknown home acts as auto. The match is case-sensitive, so "Notch" is unknown.
    // Auto keeps the first home unless the floating orb is off, which gives the menu bar. An
    // unknown fallback gives the orb. Only the exact "click" turns peek's flag off, and among set
    // values only "on" keeps sneak on.
    const Case cases[] = {
        {"defaults with a first home in the notch", PrefSettings{}, Home::Notch,
         {Home::Notch, NoNotch::Orb, {true, true}}},
        {"defaults with a first home on the orb", PrefSettings{}, Home::Orb, {Home::Orb, NoNotch::Orb, {true, true}}},
        {"auto without the floating orb", settings("auto", "orb", "hover", "on", "off"), Home::Notch,
         {Home::MenuBar, NoNotch::Orb, {true, true}}},
        {"unknown home is auto", settings("Notch", "orb", "hover", "on", "on"), Home::Orb,
         {Home::Orb, NoNotch::Orb, {true, true}}},
        {"explicit notch", settings("notch", "pill", "click", "off", "off"), Home::Orb,
         {Home::Notch, NoNotch::Pill, {false, false}}},
        {"explicit orb", settings("orb", "nothing", "hover", "on", "on"), Home::Notch,
         {Home::Orb, NoNotch::Nothing, {true, true}}},
        {"explicit menu bar", settings("menubar", "Pill", "Click", "On", "on"), Home::Notch,
         {Home::MenuBar, NoNotch::Orb, {true, false}}},
        {"peek differs from click only in case", settings("auto", "orb", "CLICK", "yes", "on"), Home::Orb,
         {Home::Orb, NoNotch::Orb, {true, false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_prefs_from(c.settings, c.first_home), c.want) << c.name;
}

TEST(NotchPrefs, ReadsTheSettingsFileAfresh) {
    // The pid keeps concurrent test runs apart.
    const auto root = std::filesystem::temp_directory_path() / ("notch-prefs-" + std::to_string(::getpid()));
    const auto folder = root / "com.fernwick.tessel";
    std::filesystem::create_directories(folder);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    EXPECT_EQ(read_prefs(Home::Notch), (PersonaPrefs{Home::Notch, NoNotch::Orb, {true, true}}));
    // Values padded with spaces or wrapped in quotes still read as their words, and a non-string
    // sneak value leaves sneak at its default. The second read sees the new file, so nothing is
    // cached between calls.
    std::ofstream(folder / "settings.json") << R"({"pimHome": "auto", "floatingOrb": " 'off' ", "pimPeek": "click",
        "pimSneak": 1, "pimNoNotch": "\"pill\""})";
    EXPECT_EQ(read_prefs(Home::Notch), (PersonaPrefs{Home::MenuBar, NoNotch::Pill, {false, true}}));
    std::filesystem::remove_all(root);
}

TEST(NotchPrefs, NamesAsTheFrontEndKnowsThem) {
    EXPECT_EQ(to_string(Home::MenuBar), "menubar");
    EXPECT_EQ(to_string(Home::Notch), "notch");
    EXPECT_EQ(to_string(Placement::Nothing), "nothing");
    EXPECT_EQ(to_string(Placement::Pill), "pill");
}

// A clock counting seconds, or one stuck at zero, would fall below this many milliseconds.
TEST(NotchClock, NeverBeforeTheEpoch) { EXPECT_GT(now_ms(), 1'600'000'000'000); }

}  // namespace
}  // namespace tessel::notch
