#include "companion/placement.hpp"

#include <gtest/gtest.h>

#include "companion/temp_dir.hpp"
#include "support/fake_windows.hpp"

using namespace tessel::companion;

namespace {

struct NotchSpy {
    bool live = false;
    bool docked = false;
    std::vector<std::string> calls;
    NotchLink link() {
        return {[this] { return live; }, [this] { return docked; }, [this] { calls.push_back("toggle"); },
                [this](bool explicit_close) { calls.push_back(explicit_close ? "closed explicit" : "closed"); }};
    }
};

}  // namespace

TEST(PopoverAnchor, PlacesBesideTheAnchorInsideTheWorkArea) {
    struct Case {
        const char* what;
        Rect area;
        Rect anchor_rect;
        Point expected;
    };
    const Rect screen{0, 25, 1440, 875};
    const Case cases[] = {
        {"under an orb in the middle", screen, {700, 100, 72, 72}, {556, 180}},
        {"top right, zero-sized anchor", screen, {1428, 25, 0, 0}, {1068, 33}},
        {"near the left edge never left of the margin", screen, {0, 100, 72, 72}, {12, 180}},
        {"near the bottom opens above", screen, {700, 800, 72, 72}, {556, 272}},
        {"no room above or below: clamped to the bottom", {0, 25, 1440, 600}, {700, 300, 72, 72}, {556, 105}},
        {"a screen to the left of the primary", {-1280, 0, 1280, 1024}, {-100, 0, 0, 0}, {-372, 8}},
        // 300 points leave no horizontal range: pinned at the left margin.
        {"narrow work area", {100, 0, 300, 900}, {250, 0, 0, 0}, {112, 8}},
        {"exactly as wide as popover and margins", {0, 0, 384, 900}, {300, 0, 0, 0}, {12, 8}},
    };
    for (const auto& c : cases) EXPECT_EQ(anchor(c.area, c.anchor_rect), c.expected) << c.what;
}

TEST(WorkArea, UsableAreaThenScreenLessMenuStripThenDefault) {
    FakeWindows w;
    EXPECT_EQ(work_area(w, ORB), (Rect{0, 27, 1920, 1053}));
    w.usable.reset();
    EXPECT_EQ(work_area(w, ORB), (Rect{0, 25, 1920, 1055}));
    w.screen.reset();
    EXPECT_EQ(work_area(w, ORB), FALLBACK_AREA);
}

TEST(OrbSnap, NearestOfTopLeftAndRight) {
    struct Case {
        const char* what;
        Point orb;
        Snap expected;
    };
    // Work area 1000 x 600 at (0, 0): x from 12 to 916, y from 12 to 516.
    const Rect a{0, 0, 1000, 600};
    const Case cases[] = {
        {"top middle", {400, 50}, {{400, 12}, {OrbEdge::Top, (400.0 - 12) / 904}}},
        {"left middle", {20, 300}, {{12, 300}, {OrbEdge::Left, (300.0 - 12) / 504}}},
        {"right middle", {950, 300}, {{916, 300}, {OrbEdge::Right, (300.0 - 12) / 504}}},
        // Centre (100, 100): as far from the top as from the left: top wins.
        {"top and left tie", {64, 64}, {{64, 12}, {OrbEdge::Top, (64.0 - 12) / 904}}},
        // Centre (500, 550): as far from the left as from the right: left wins.
        {"left and right tie", {464, 514}, {{12, 514}, {OrbEdge::Left, (514.0 - 12) / 504}}},
        {"bottom left corner goes left, clamped", {10, 590}, {{12, 516}, {OrbEdge::Left, 1.0}}},
        {"bottom right corner goes right", {980, 590}, {{916, 516}, {OrbEdge::Right, 1.0}}},
        {"off the top clamps", {-50, -40}, {{12, 12}, {OrbEdge::Top, 0.0}}},
    };
    for (const auto& c : cases) {
        const Snap got = snap_orb(a, c.orb);
        EXPECT_EQ(got.position, c.expected.position) << c.what;
        EXPECT_EQ(got.spot.edge, c.expected.spot.edge) << c.what;
        EXPECT_DOUBLE_EQ(got.spot.ratio, c.expected.spot.ratio) << c.what;
    }
    // A work area no larger than the orb and its margins: ratio 0, no division by zero.
    const Snap tiny = snap_orb({0, 0, 90, 90}, {5, 40});
    EXPECT_EQ(tiny.spot.ratio, 0.0);
}

TEST(OrbSnap, RememberedSpotsPlaceTheOrbAlongItsEdge) {
    const Rect a{0, 0, 1000, 600};
    EXPECT_EQ(orb_position(a, {OrbEdge::Right, 0.72}), (Point{916, 12 + 0.72 * 504}));
    EXPECT_EQ(orb_position(a, {OrbEdge::Left, 1.3}), (Point{12, 516}));
    EXPECT_EQ(orb_position(a, {OrbEdge::Top, -2}), (Point{12, 12}));
    EXPECT_EQ(orb_position(a, {OrbEdge::Top, 0.5}), (Point{464, 12}));
}

TEST(OrbDragDrop, DragMovesDropSnapsAndRemembers) {
    TempDir dir;
    FakeWindows w;
    w.usable = Rect{0, 0, 1000, 600};
    w.windows[ORB].at = {500, 300};
    orb_drag(w, 430, -10.5);
    EXPECT_EQ(w.windows[ORB].at, (Point{930, 289.5}));
    orb_drop(w, dir.path());
    EXPECT_EQ(w.windows[ORB].at, (Point{916, 289.5}));
    const PimState saved = load_state(dir.path());
    EXPECT_EQ(saved.spot.edge, OrbEdge::Right);
    EXPECT_DOUBLE_EQ(saved.spot.ratio, (289.5 - 12) / 504);

    // Shown again after a restart, the orb comes back to the same place.
    w.windows[ORB].at = {};
    apply_orb_enabled(w, true, dir.path());
    EXPECT_EQ(w.windows[ORB].at, (Point{916, 289.5}));
    EXPECT_TRUE(w.windows[ORB].visible);
    apply_orb_enabled(w, false, dir.path());
    EXPECT_FALSE(w.windows[ORB].visible);

    // No readable position: nothing moves and nothing is written.
    w.windows[ORB].readable_position = false;
    w.log.clear();
    orb_drag(w, 5, 5);
    orb_drop(w, dir.path());
    EXPECT_TRUE(w.log.empty());
    // No orb at all: nothing.
    w.windows.erase(ORB);
    apply_orb_enabled(w, true, dir.path());
    EXPECT_TRUE(w.log.empty());
}

TEST(OrbDragDrop, AnUnreadableRecordIsNotOverwritten) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / STATE_FILE);  // a folder where the record should be
    FakeWindows w;
    w.windows[ORB].at = {500, 10};
    orb_drop(w, dir.path());
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / STATE_FILE));
}

TEST(PopoverToggle, DecidesByNotchPopoverAndOrb) {
    struct Case {
        const char* what;
        bool live, popover_visible, orb_visible;
        std::vector<std::string> windows_log;
        std::vector<std::string> notch_calls;
    };
    const Case cases[] = {
        {"notch live: the notch toggles", true, false, true, {}, {"toggle"}},
        {"notch live, popover visible: still the notch", true, true, false, {}, {"toggle"}},
        {"visible popover hides without moving", false, true, true, {"hide pim-popover"}, {}},
        {"under the visible orb", false, false, true,
         {"move pim-popover 1476,192", "show pim-popover", "focus pim-popover"}, {}},
        {"orb hidden: top right", false, false, false,
         {"move pim-popover 1548,35", "show pim-popover", "focus pim-popover"}, {}},
    };
    for (const auto& c : cases) {
        FakeWindows w;
        w.windows[POPOVER].visible = c.popover_visible;
        w.windows[ORB] = {{1620, 720}, c.orb_visible, true};
        NotchSpy notch{c.live, false, {}};
        toggle_popover(w, notch.link());
        EXPECT_EQ(w.log, c.windows_log) << c.what;
        EXPECT_EQ(notch.calls, c.notch_calls) << c.what;
    }
}

// The shortcut's key grab takes the focus before its press arrives: the
// focus-lost rule hides a visible popover first, and the press that follows
// must not show it again.
TEST(GlobalShortcut, APressThatTookTheFocusLeavesThePopoverClosed) {
    using namespace std::chrono_literals;
    const auto t = std::chrono::steady_clock::time_point{} + 1000h;
    FakeWindows w;
    w.windows[ORB] = {{1620, 720}, true, true};
    NotchSpy notch;

    // First press: hidden, so it opens under the orb.
    shortcut_pressed(w, notch.link(), t);
    EXPECT_EQ(w.log, (std::vector<std::string>{"move pim-popover 1476,192", "show pim-popover", "focus pim-popover"}));

    // Second press: the grab's focus loss hides it, the press does nothing more.
    w.log.clear();
    popover_focus_lost(w, notch.link(), t + 10s);
    shortcut_pressed(w, notch.link(), t + 10s + 3ms);
    EXPECT_EQ(w.log, (std::vector<std::string>{"hide pim-popover"}));

    // A third press opens it again: the loss counts for one press only.
    w.log.clear();
    shortcut_pressed(w, notch.link(), t + 10s + 6ms);
    EXPECT_EQ(w.log, (std::vector<std::string>{"move pim-popover 1476,192", "show pim-popover", "focus pim-popover"}));
}

TEST(GlobalShortcut, OnlyARecentLossOfAVisiblePopoverCounts) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        bool visible_when_lost;
        std::chrono::milliseconds after;
        bool opens;
    };
    const Case cases[] = {
        {"right after the loss: the press took the focus", true, 0ms, false},
        {"at the edge of the window", true, GRAB_WINDOW, false},
        {"later: the student clicked away, then pressed to open", true, GRAB_WINDOW + 1ms, true},
        {"a hidden popover's loss (its own hide) counts for nothing", false, 1ms, true},
    };
    auto t = std::chrono::steady_clock::time_point{} + 2000h;
    for (const auto& c : cases) {
        t += 1h;
        FakeWindows w;
        w.windows[POPOVER].visible = c.visible_when_lost;
        NotchSpy notch;
        popover_focus_lost(w, notch.link(), t);
        w.log.clear();
        shortcut_pressed(w, notch.link(), t + c.after);
        EXPECT_EQ(w.windows[POPOVER].visible, c.opens) << c.what;
    }
}

TEST(GlobalShortcut, TheDockedBodyClosedByTheGrabStaysClosed) {
    using namespace std::chrono_literals;
    const auto t = std::chrono::steady_clock::time_point{} + 3000h;
    FakeWindows w;
    w.windows[POPOVER].visible = true;
    NotchSpy notch{true, true, {}};
    popover_focus_lost(w, notch.link(), t);
    shortcut_pressed(w, notch.link(), t + 2ms);
    EXPECT_EQ(notch.calls, (std::vector<std::string>{"closed"}));
    // The next press toggles the notch as usual.
    shortcut_pressed(w, notch.link(), t + 1s);
    EXPECT_EQ(notch.calls, (std::vector<std::string>{"closed", "toggle"}));
}

TEST(PopoverToggle, OrbWithoutReadablePositionShowsWherever) {
    FakeWindows w;
    w.windows[ORB] = {{0, 0}, true, false};
    NotchSpy notch;
    toggle_popover(w, notch.link());
    EXPECT_EQ(w.log, (std::vector<std::string>{"show pim-popover", "focus pim-popover"}));
}

TEST(MenuBarItem, LeftReleaseOpensUnderTheItemEverythingElseIsIgnored) {
    using tessel::platform::TrayButton;
    using tessel::platform::TrayClick;
    FakeWindows w;
    w.scale = 2.0;
    NotchSpy notch;
    const tessel::platform::TrayRect pixels{3000, 0, 48, 54, true};
    for (auto [button, kind] : {std::pair{TrayButton::left, TrayClick::press}, {TrayButton::right, TrayClick::release},
                                {TrayButton::middle, TrayClick::release}, {TrayButton::left, TrayClick::double_click},
                                {TrayButton::left, TrayClick::enter}, {TrayButton::left, TrayClick::move}})
        on_tray_icon(w, notch.link(), {button, kind, pixels});
    EXPECT_TRUE(w.log.empty());

    // Pixels 3000,0 48x54 at scale 2: the point under the item is (1500, 27).
    on_tray_icon(w, notch.link(), {TrayButton::left, TrayClick::release, pixels});
    EXPECT_EQ(w.log, (std::vector<std::string>{"move pim-popover 1320,35", "show pim-popover", "focus pim-popover"}));
    w.log.clear();
    on_tray_icon(w, notch.link(), {TrayButton::left, TrayClick::release, pixels});
    EXPECT_EQ(w.log, (std::vector<std::string>{"hide pim-popover"}));

    notch.live = true;
    w.log.clear();
    on_tray_icon(w, notch.link(), {TrayButton::left, TrayClick::release, pixels});
    EXPECT_TRUE(w.log.empty());
    EXPECT_EQ(notch.calls, (std::vector<std::string>{"toggle"}));
}

TEST(PopoverClose, DockedClosesTheBodyOtherwiseHides) {
    for (bool docked : {false, true}) {
        FakeWindows w;
        w.windows[POPOVER].visible = true;
        NotchSpy notch{false, docked, {}};
        close_popover(w, notch.link());
        popover_focus_lost(w, notch.link());
        if (docked) {
            EXPECT_TRUE(w.log.empty());
            EXPECT_EQ(notch.calls, (std::vector<std::string>{"closed explicit", "closed"}));
        } else {
            EXPECT_EQ(w.log, (std::vector<std::string>{"hide pim-popover", "hide pim-popover"}));
            EXPECT_TRUE(notch.calls.empty());
        }
    }
}

TEST(ShowMain, ShowsUnminimisesFocusesInOrder) {
    FakeWindows w;
    show_main(w);
    EXPECT_EQ(w.log, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    w.windows.erase(MAIN);
    w.log.clear();
    show_main(w);
    EXPECT_TRUE(w.log.empty());
}

TEST(PopoverUnderPill, OpensUnderThePillAndASecondClickClosesItInPlace) {
    FakeWindows w;
    w.usable = Rect{0, 0, 1440, 900};
    popover_under(w, {610, 6, 220, 28});
    EXPECT_EQ(w.log, (std::vector<std::string>{"move pim-popover 540,42", "show pim-popover", "focus pim-popover"}));
    w.log.clear();
    popover_under(w, {610, 6, 220, 28});
    EXPECT_EQ(w.log, (std::vector<std::string>{"hide pim-popover"}));
    w.windows.erase(POPOVER);
    w.log.clear();
    popover_under(w, {610, 6, 220, 28});
    EXPECT_TRUE(w.log.empty());
}

// A tray at the top opens the popover under the item; one at the foot of the
// screen opens it above the whole item, so the item stays free to be clicked
// again (and the popover never lands under the pointer that clicked it).
TEST(MenuBarItem, OpensBesideTheItemAndNeverOverIt) {
    using tessel::platform::TrayButton;
    using tessel::platform::TrayClick;
    struct Case {
        const char* what;
        tessel::platform::TrayRect item;
        double scale;
        Point expected;
    };
    const Case cases[] = {
        {"top right, points", {1850, 0, 24, 24, false}, 1.0, {1548, 32}},
        {"top left, clamped to the margin", {2, 0, 24, 24, false}, 1.0, {12, 32}},
        {"bottom left (trayer's default)", {1, 1055, 24, 24, true}, 1.0, {12, 1055 - 8 - 520}},
        {"bottom right, pixels at scale 2", {3700, 2104, 48, 48, true}, 2.0, {1548, 1052 - 8 - 520}},
        {"a point in the panel (a host gives no more)", {900, 1079, 0, 0, true}, 1.0, {720, 1054 - 520}},
    };
    for (const auto& c : cases) {
        FakeWindows w;
        w.scale = c.scale;
        // A panel's strut keeps the work area above a tray at the foot.
        w.usable = Rect{0, 0, 1920, c.item.y > 500 ? 1080.0 - 26 : 1080.0};
        NotchSpy notch;
        on_tray_icon(w, notch.link(), {TrayButton::left, TrayClick::release, c.item});
        ASSERT_TRUE(w.windows[POPOVER].visible) << c.what;
        const Point at = w.windows[POPOVER].at;
        EXPECT_EQ(at, c.expected) << c.what;
        // The item, in points, is clear of the popover.
        const double s = c.item.in_pixels ? c.scale : 1.0;
        const double top = c.item.y / s;
        const double bottom = (c.item.y + c.item.height) / s;
        EXPECT_TRUE(bottom <= at.y || top >= at.y + POPOVER_HEIGHT) << c.what;
    }
}

// A panel that takes the focus when pressed hides the visible popover before
// the click's release arrives: that click has closed it, and the next opens it.
TEST(MenuBarItem, AClickWhosePressTookTheFocusLeavesThePopoverClosed) {
    using namespace std::chrono_literals;
    using tessel::platform::TrayButton;
    using tessel::platform::TrayClick;
    const auto t = std::chrono::steady_clock::time_point{} + 4000h;
    const tessel::platform::TrayRect item{1850, 0, 24, 24, false};
    FakeWindows w;
    NotchSpy notch;
    on_tray_icon(w, notch.link(), {TrayButton::left, TrayClick::release, item}, t);
    ASSERT_TRUE(w.windows[POPOVER].visible);

    popover_focus_lost(w, notch.link(), t + 10s);
    on_tray_icon(w, notch.link(), {TrayButton::left, TrayClick::release, item}, t + 10s + 120ms);
    EXPECT_FALSE(w.windows[POPOVER].visible);

    on_tray_icon(w, notch.link(), {TrayButton::left, TrayClick::release, item}, t + 11s);
    EXPECT_TRUE(w.windows[POPOVER].visible);
    // A panel that leaves the focus alone: the click itself closes it.
    on_tray_icon(w, notch.link(), {TrayButton::left, TrayClick::release, item}, t + 12s);
    EXPECT_FALSE(w.windows[POPOVER].visible);
}
