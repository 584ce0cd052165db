/*
 * Tests place(), which takes a PlaceFacts snapshot and the PlaceMemory from the previous call and
 * returns a PlaceDecision. The first table varies the prefs, screens, presentation flags and hide
 * deadline. It checks where the persona's home resolves (placement), what actually shows
 * (effective), its anchor, and whether it is hidden or drawn. The second test clears tray_host.
 * The last two feed each decision's memory into the next call to check when set_orb and
 * home_changed are emitted.
 */
#include "notch/place.hpp"

#include <gtest/gtest.h>

using namespace tessel::notch;

namespace {

// A built-in screen with a notch, the only kind these cases accept as a notch home. The notch rect
// ends at the frame's full height (868 + 32 = 900) and overlaps the top of the 875-high visible
// area.
Screen notched(bool mirrored = false) {
    Screen s;
    s.frame = {0, 0, 1440, 900};
    s.visible = {0, 0, 1440, 875};
    s.notch = Rect{620, 868, 200, 32};
    s.built_in = true;
    s.mirrored = mirrored;
    return s;
}

// An external screen with no notch rect and built_in at its default. x shifts the frame so that
// two screens can sit side by side, as plain(0) and plain(1920) do.
Screen plain(double x, bool mirrored = false) {
    Screen s;
    s.frame = {x, 0, 1920, 1080};
    s.visible = {x, 0, 1920, 1050};
    s.mirrored = mirrored;
    return s;
}

// The fallback defaults to the orb, so only the cases about the pill or nothing name it.
PersonaPrefs prefs(Home home, NoNotch no_notch = NoNotch::Orb) {
    PersonaPrefs p;
    p.home = home;
    p.no_notch = no_notch;
    return p;
}

}  // namespace

TEST(NotchPlacement, DecidesWhereThePersonaGoes) {
    // effective is what remains once mirroring, full screen and the hide apply. hidden reports
    // that one of those applied even when the placement ignores it, as the orb-home case shows.
    struct Case {
        const char* what;
        PersonaPrefs prefs;
        std::vector<Screen> screens;
        std::uint64_t presentation;
        std::optional<std::int64_t> hidden_until;
        Placement placement;
        Placement effective;
        SpotKind spot;
        bool hidden;
        bool render;
    };
    // hidden_until is compared with this value. now + 1 still hides and now itself does not, so
    // the hide lasts only while now is before the deadline.
    const std::int64_t now = 1'000'000;
    Screen external_with_inset = plain(0);
    external_with_inset.notch = Rect{860, 1048, 200, 32};  // not built in: never the notch's home
    // Mirroring hides the notch only when the notched screen itself is mirrored, but hides the orb
    // when any screen is. A pill with no screens gets no spot and no render yet is not hidden. The
    // menu-bar home resolves to nothing.
    const Case cases[] = {
        {"notch home on a notched screen", prefs(Home::Notch), {notched()}, 0, {}, Placement::Notch, Placement::Notch,
         SpotKind::Notch, false, true},
        {"the notched screen is mirrored", prefs(Home::Notch), {notched(true), plain(1440)}, 0, {}, Placement::Notch,
         Placement::Nothing, SpotKind::Notch, true, false},
        {"another screen mirrored does not hide the notch", prefs(Home::Notch), {notched(), plain(1440, true)}, 0, {},
         Placement::Notch, Placement::Notch, SpotKind::Notch, false, true},
        {"full screen hides the notch", prefs(Home::Notch), {notched()}, PRESENT_FULL_SCREEN, {}, Placement::Notch,
         Placement::Nothing, SpotKind::Notch, true, false},
        {"hidden for an hour", prefs(Home::Notch), {notched()}, 0, now + 1, Placement::Notch, Placement::Nothing,
         SpotKind::Notch, true, false},
        {"the hour is over", prefs(Home::Notch), {notched()}, 0, now, Placement::Notch, Placement::Notch,
         SpotKind::Notch, false, true},
        {"no notch: the pill on the primary screen", prefs(Home::Notch, NoNotch::Pill), {plain(0), plain(1920)}, 0, {},
         Placement::Pill, Placement::Pill, SpotKind::Pill, false, true},
        {"a built-in screen is what hosts the notch", prefs(Home::Notch, NoNotch::Pill), {external_with_inset}, 0,
         {}, Placement::Pill, Placement::Pill, SpotKind::Pill, false, true},
        {"no notch: the pill in full screen", prefs(Home::Notch, NoNotch::Pill), {plain(0)}, PRESENT_FULL_SCREEN, {},
         Placement::Pill, Placement::Nothing, SpotKind::None, true, false},
        {"no notch: the pill without screens", prefs(Home::Notch, NoNotch::Pill), {}, 0, {}, Placement::Pill,
         Placement::Pill, SpotKind::None, false, false},
        {"no notch: the orb", prefs(Home::Notch, NoNotch::Orb), {plain(0)}, 0, {}, Placement::Orb, Placement::Orb,
         SpotKind::None, false, false},
        {"no notch, the orb, any display mirrored hides it", prefs(Home::Notch, NoNotch::Orb),
         {plain(0), plain(0, true)}, 0, {}, Placement::Orb, Placement::Nothing, SpotKind::None, true, false},
        {"no notch: nothing", prefs(Home::Notch, NoNotch::Nothing), {plain(0)}, 0, {}, Placement::Nothing,
         Placement::Nothing, SpotKind::None, false, false},
        {"orb home ignores full screen and mirroring", prefs(Home::Orb), {notched(true)}, PRESENT_FULL_SCREEN, {},
         Placement::Orb, Placement::Orb, SpotKind::None, true, false},
        {"menu bar only", prefs(Home::MenuBar), {notched()}, 0, {}, Placement::Nothing, Placement::Nothing,
         SpotKind::None, false, false},
    };
    for (const auto& c : cases) {
        PlaceFacts f;
        f.prefs = c.prefs;
        f.screens = c.screens;
        f.presentation = c.presentation;
        f.hidden_until = c.hidden_until;
        f.now = now;
        // Empty memory makes every call a first pass. That is why the check below expects set_orb
        // to hold a value in each case: true exactly when the effective placement is the orb.
        const PlaceDecision d = place(f, {});
        EXPECT_EQ(d.placement, c.placement) << c.what;
        EXPECT_EQ(d.effective, c.effective) << c.what;
        EXPECT_EQ(d.spot, c.spot) << c.what;
        EXPECT_EQ(d.hidden, c.hidden) << c.what;
        EXPECT_EQ(d.render, c.render) << c.what;
        EXPECT_EQ(d.set_orb, std::optional<bool>(c.effective == Placement::Orb)) << c.what;
        // The pill's screen must be the first one listed, which these cases treat as the primary.
        if (c.spot == SpotKind::Pill) {
            EXPECT_EQ(d.spot_screen, c.screens.front()) << c.what;
        }
    }
}

TEST(NotchPlacement, WithoutATrayHostTheOrbStaysWhereNothingWouldShow) {
    struct Case {
        const char* what;
        PersonaPrefs prefs;
        std::vector<Screen> screens;
        std::uint64_t presentation;
        Placement placement;
        Placement effective;
    };
    // With no tray host, the orb replaces placements that would show nothing. A full-screen
    // presentation still empties a notch home whose fallback became the orb. Pill and notch
    // placements are left alone.
    const Case cases[] = {
        {"menu bar only", prefs(Home::MenuBar), {plain(0)}, 0, Placement::Orb, Placement::Orb},
        {"no notch: nothing", prefs(Home::Notch, NoNotch::Nothing), {plain(0)}, 0, Placement::Orb, Placement::Orb},
        {"full screen still hides a notch home", prefs(Home::Notch, NoNotch::Nothing), {plain(0)},
         PRESENT_FULL_SCREEN, Placement::Orb, Placement::Nothing},
        {"the pill is untouched", prefs(Home::Notch, NoNotch::Pill), {plain(0)}, 0, Placement::Pill, Placement::Pill},
        {"the notch is untouched", prefs(Home::Notch), {notched()}, 0, Placement::Notch, Placement::Notch},
    };
    for (const auto& c : cases) {
        PlaceFacts f;
        f.prefs = c.prefs;
        f.screens = c.screens;
        f.presentation = c.presentation;
        f.tray_host = false;
        const PlaceDecision d = place(f, {});
        EXPECT_EQ(d.placement, c.placement) << c.what;
        EXPECT_EQ(d.effective, c.effective) << c.what;
        EXPECT_EQ(d.set_orb, std::optional<bool>(c.effective == Placement::Orb)) << c.what;
    }

    // The tray host going away brings the orb back and tells the workspace;
    // one coming back takes the orb away again.
    PlaceFacts f;
    f.prefs = prefs(Home::MenuBar);
    f.screens = {plain(0)};
    // With tray_host at its default, the menu-bar home shows no orb, so the first pass sends
    // set_orb false.
    PlaceDecision d = place(f, {});
    EXPECT_EQ(d.set_orb, false);
    f.tray_host = false;
    // Each call gets the previous decision's memory, so set_orb and home_changed describe only the
    // change since that call.
    d = place(f, d.memory);
    EXPECT_EQ(d.set_orb, true);
    EXPECT_TRUE(d.home_changed);
    f.tray_host = true;
    d = place(f, d.memory);
    EXPECT_EQ(d.set_orb, false);
    EXPECT_TRUE(d.home_changed);
    // A tray host changing beside the orb home is reported, with no orb change.
    f.prefs = prefs(Home::Orb);
    // This pass absorbs the switch to the orb home, so the next one differs only in tray_host. The
    // orb shows either way, so no orb instruction is sent, yet the change is still reported.
    d = place(f, d.memory);
    f.tray_host = false;
    d = place(f, d.memory);
    EXPECT_EQ(d.set_orb, std::nullopt);
    EXPECT_TRUE(d.home_changed);
}

TEST(NotchPlacement, ReportsAndSendsTheOrbOnlyOnFirstPassChangeOrForce) {
    PlaceMemory memory;
    PlaceFacts f;
    f.prefs = prefs(Home::Notch, NoNotch::Orb);
    f.screens = {plain(0)};
    struct Step {
        const char* what;
        PersonaPrefs prefs;
        bool force;
        std::optional<bool> set_orb;
        bool home_changed;
    };
    // A notch home with an orb fallback on a notchless screen already resolves to the orb, so the
    // orb-home step changes nothing. Force resends the orb decision without reporting a change.
    // The pill step reports a new placement but sends nothing, because the menu-bar step already
    // removed the orb.
    const Step steps[] = {
        {"first pass", prefs(Home::Notch, NoNotch::Orb), false, true, true},
        {"nothing changed", prefs(Home::Notch, NoNotch::Orb), false, std::nullopt, false},
        {"forced: the orb decision again, no report", prefs(Home::Notch, NoNotch::Orb), true, true, false},
        {"the orb home: same orb, same placement", prefs(Home::Orb), false, std::nullopt, false},
        {"menu bar: the orb goes, the placement changes", prefs(Home::MenuBar), false, false, true},
        {"the pill", prefs(Home::Notch, NoNotch::Pill), false, std::nullopt, true},
    };
    for (const auto& s : steps) {
        f.prefs = s.prefs;
        f.force = s.force;
        const PlaceDecision d = place(f, memory);
        EXPECT_EQ(d.set_orb, s.set_orb) << s.what;
        EXPECT_EQ(d.home_changed, s.home_changed) << s.what;
        memory = d.memory;
    }
    // A notch appearing is reported.
    f.screens = {notched()};
    EXPECT_TRUE(place(f, memory).home_changed);
}
