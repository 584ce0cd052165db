/*
 * Drives the notch Chassis against the scripted Desk and the recording host. Each test starts from
 * a reset process-wide Shared record, installs a Chassis built on FakeHost and FakePlatform,
 * issues calls through `with`, and moves Desk time forward so the chassis's timers (hover delay,
 * spring animation, blur poll, periodic tick) fire. Assertions read the fakes' recorded state, the
 * host call log and the JSON from Chassis::describe. The last test instead builds a ChassisPanel
 * whose factory always fails and checks the orb fallback.
 */
#include "notch/chassis.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "chassis_fakes.hpp"
#include "core/log.hpp"
#include "notch/panel.hpp"

using namespace tessel;
using namespace tessel::notch;
using namespace tessel::notch::testing;

namespace {

// A built-in screen whose notch is 200 wide and centred on x = 720 (620 + 100), touching the top
// edge at y = 900 (868 + 32); y grows upwards.
Screen notched_screen() {
    Screen s;
    s.frame = {0, 0, 1440, 900};
    s.visible = {0, 0, 1440, 875};
    s.notch = Rect{620, 868, 200, 32};
    s.built_in = true;
    return s;
}

// Same frame with no notch, so the chassis falls back to the NoNotch preference, which SetUp sets
// to Pill.
Screen plain_screen() {
    Screen s;
    s.frame = {0, 0, 1440, 900};
    s.visible = {0, 0, 1440, 875};
    return s;
}

// All three frames are centred on x = 720 and reach y = 900: idle 614 + 106, peek 500 + 220 and
// 796 + 104, open 386 + 334 and 460 + 440; the idle frame is 6 wider than the notch on each side.
const Geometry IDLE{{614, 868, 212, 32}, {200, 32, 6, 10}};
const Geometry PEEK{{500, 796, 440, 104}, {420, 104, 10, 22}};
const Geometry OPEN{{386, 460, 668, 440}, {640, 440, 14, 26}};

class ChassisTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Shared is process-wide, so it is reset before and after each test to keep state from
        // leaking between them.
        with_shared([](Shared& s) { s = Shared{}; });
        host.prefs.home = Home::Notch;
        host.prefs.no_notch = NoNotch::Pill;
        desk.screens = {notched_screen()};
    }
    void TearDown() override {
        // The chassis is removed before Shared is reset, while its fakes' desk and host members
        // still exist.
        uninstall_chassis();
        with_shared([](Shared& s) { s = Shared{}; });
    }
    void install() {
        install_chassis(std::make_unique<Chassis>(std::make_unique<FakeHost>(host), std::make_unique<FakePlatform>(desk)));
    }
    template <class F>
    void run(F op) {
        // Going through `with` matches how the code is driven, so an operation issued from inside
        // another is queued, as the first test shows.
        with([&](Chassis& c) { op(c); });
    }
    OrderedJson state() {
        OrderedJson out;
        run([&](Chassis& c) { out = c.describe(); });
        return out;
    }
    std::string phase() { return state()["phase"].get<std::string>(); }
    bool called(const std::string& call) const {
        return std::find(host.calls.begin(), host.calls.end(), call) != host.calls.end();
    }
    // Idle, then peek on a pointer rest, then open with a click; the spring settles each time.
    void open_notch() {
        // The first wait matches the 0.3 s hover delay pinned down below; the 0.4 s waits let the
        // spring settle after peek and after open.
        run([](Chassis& c) { c.apply(true); });
        run([](Chassis& c) { c.input(Input::entered()); });
        desk.advance(0.3);
        desk.advance(0.4);
        run([](Chassis& c) { c.mouse_down(); });
        desk.advance(0.4);
    }

    Desk desk;
    HostLog host;
};

}  // namespace

TEST_F(ChassisTest, AnOperationIssuedWhileAnotherRunsRunsAfterIt) {
    install();
    std::vector<std::string> order;
    // This runs from inside apply, so the nested `with` cannot run in place and must wait for the
    // outer pass.
    host.on_home_changed = [&] {
        order.push_back("home changed");
        with([&](Chassis& c) { order.push_back(std::string("nested sees ") + (c.live() ? "live" : "not live")); });
        order.push_back("back from the nested call");
    };
    run([&](Chassis& c) {
        c.apply(true);
        order.push_back("pass done");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"home changed", "back from the nested call", "pass done"}));
    // advance only runs timers, so the deferred operation must be scheduled as a timer due at the
    // current clock.
    desk.advance(0);
    EXPECT_EQ(order.back(), "nested sees live");
    EXPECT_TRUE(with_shared([](Shared& s) { return s.live; }));
}

TEST_F(ChassisTest, PeeksOnARestOpensOnAClickAndDocksThePopover) {
    install();
    run([](Chassis& c) { c.apply(true); });
    EXPECT_EQ(phase(), "idle");
    EXPECT_TRUE(desk.visible);
    EXPECT_EQ(desk.geometry, IDLE);
    EXPECT_TRUE(called("orb off"));
    EXPECT_TRUE(called("home changed"));

    run([](Chassis& c) { c.input(Input::entered()); });
    // Advancing 0.29 and then 0.01 shows the peek waits exactly 0.3 s after the pointer enters.
    desk.advance(0.29);
    EXPECT_EQ(phase(), "idle");
    desk.advance(0.01);
    EXPECT_EQ(phase(), "peek");
    EXPECT_TRUE(state()["animating"].get<bool>());
    EXPECT_FALSE(desk.labels[static_cast<int>(LabelId::Title)].shown);  // texts wait for the end
    desk.advance(0.1);
    EXPECT_GT(desk.geometry.frame.height, IDLE.frame.height);
    EXPECT_LT(desk.geometry.frame.height, PEEK.frame.height);
    desk.advance(0.3);
    EXPECT_EQ(desk.geometry, PEEK);
    EXPECT_EQ(state()["labels"]["title"], "No more classes today");
    EXPECT_EQ(state()["labels"]["detail"], "Nothing due this week");
    EXPECT_EQ(desk.live_timers(), 1u) << "only the 30-second tick once the spring has settled";

    run([](Chassis& c) { c.mouse_down(); });
    EXPECT_EQ(phase(), "open");
    EXPECT_FALSE(desk.popover_frame) << "docking waits for the animation";
    desk.advance(0.4);
    EXPECT_EQ(desk.geometry, OPEN);
    EXPECT_TRUE(desk.raised);
    ASSERT_TRUE(desk.popover_frame);
    // The popover sits 26 in from each side of the open frame (386 + 26, 668 − 52), 12 up from its
    // bottom (460 + 12), with its top at 864, 36 below the panel top.
    EXPECT_EQ(*desk.popover_frame, (Rect{412, 472, 616, 392}));
    EXPECT_TRUE(desk.attached);
    EXPECT_EQ(desk.popover_level, LEVEL_RAISED);
    EXPECT_FALSE(desk.popover_shadow);
    EXPECT_TRUE(desk.watching_clicks);
    EXPECT_TRUE(with_shared([](Shared& s) { return s.docked; }));
    const auto dock = std::find(host.calls.begin(), host.calls.end(), "dock");
    ASSERT_NE(dock, host.calls.end());
    // The host is told to dock before the popover is shown.
    EXPECT_EQ(*(dock + 1), "show popover");
}

TEST_F(ChassisTest, LosingFocusRightAfterOpeningKeepsTheBodyOpen) {
    install();
    open_notch();
    desk.advance(0.2);
    run([](Chassis& c) { c.closed(false); });
    EXPECT_EQ(phase(), "open") << "within 0.4 s of opening";

    desk.advance(0.3);
    run([](Chassis& c) { c.closed(false); });
    EXPECT_NE(phase(), "open");
    EXPECT_TRUE(called("hide popover"));
    EXPECT_EQ(host.calls.back(), "undock");
    EXPECT_FALSE(desk.attached);
    EXPECT_TRUE(desk.popover_shadow) << "the saved shadow comes back";
    EXPECT_EQ(desk.popover_level, LEVEL_FLOATING);
    EXPECT_FALSE(desk.watching_clicks);
    EXPECT_FALSE(with_shared([](Shared& s) { return s.docked; }));
}

TEST_F(ChassisTest, AClickElsewhereWaitsForTheButtonAndSparesADragIntoThePanel) {
    install();
    open_notch();
    // A full second passes so later blur events fall outside the grace period right after opening.
    desk.advance(1);

    // A drag started elsewhere and carried over the open panel keeps it open.
    desk.buttons = true;
    run([](Chassis& c) { c.closed(false); });
    run([](Chassis& c) { c.closed(false); });
    EXPECT_EQ(phase(), "open");
    desk.advance(0.2);
    EXPECT_EQ(phase(), "open") << "nothing happens while a button is held";
    // A changed drag count marks that a drag happened; the pointer at 700,700 lies inside the open
    // frame (x 386–1054, y 460–900).
    desk.drag_count += 1;
    desk.pointer = {700, 700};
    desk.buttons = false;
    desk.advance(0.05);
    EXPECT_EQ(phase(), "open");
    EXPECT_EQ(desk.live_timers(), 1u) << "the blur poll stops once it has looked";

    // A click released over the empty desktop below the panel closes it.
    desk.buttons = true;
    run([](Chassis& c) { c.closed(false); });
    // y = 100 is below the open frame's bottom at 460, on the empty desktop.
    desk.pointer = {700, 100};
    desk.buttons = false;
    desk.advance(0.05);
    EXPECT_NE(phase(), "open");
}

TEST_F(ChassisTest, FilingResultsGoToTheDockedPopoverOrTheNotch) {
    install();
    open_notch();
    // A string result reports success with its unit and an error reports failure; the two results
    // produce one haptic between them.
    run([](Chassis& c) { c.filed(std::string("FIT1045")); });
    run([](Chassis& c) { c.filed(fail("The copy failed (No space left on device)")); });
    EXPECT_TRUE(called("said Filed in FIT1045"));
    EXPECT_TRUE(called("said bad The copy failed (No space left on device)"));
    EXPECT_EQ(desk.haptics, 1);
    EXPECT_EQ(phase(), "open");

    desk.advance(1);
    // Dismissing undocks, so the next result goes to the notch itself as a "said" phase.
    run([](Chassis& c) { c.input(Input::dismiss()); });
    ASSERT_FALSE(with_shared([](Shared& s) { return s.docked; }));
    const std::size_t before = host.calls.size();
    run([](Chassis& c) { c.filed(fail("That file could not be read")); });
    EXPECT_EQ(host.calls.size(), before) << "nothing for the popover";
    const OrderedJson s = state();
    EXPECT_EQ(s["phase"], "said");
    desk.advance(0.4);
    EXPECT_EQ(state()["labels"]["title"], "That file could not be read");
}

TEST_F(ChassisTest, WithoutAPopoverTheBodyOpensUndocked) {
    // With no popover the host returns nullopt, so there is nothing to dock.
    host.has_popover = false;
    install();
    open_notch();
    EXPECT_EQ(phase(), "open");
    EXPECT_EQ(desk.geometry, OPEN);
    EXPECT_FALSE(called("dock"));
    EXPECT_FALSE(desk.watching_clicks);
}

TEST_F(ChassisTest, RenderingTheSameLookAgainOnlySetsTheLabels) {
    install();
    run([](Chassis& c) { c.apply(true); });
    // A baseline so any further set_geometry call would show up.
    const int sets = desk.geometry_sets;
    run([](Chassis& c) { c.render(); });
    run([](Chassis& c) { c.tick(); });
    EXPECT_EQ(desk.geometry_sets, sets);
    EXPECT_FALSE(state()["animating"].get<bool>());
    // The one live timer is the periodic tick; a repeat render started no animation.
    EXPECT_EQ(desk.live_timers(), 1u);
}

TEST_F(ChassisTest, ReducedMotionJumpsAndFadesIn) {
    // With reduced motion the geometry jumps straight to peek and the panel fades in from alpha 0,
    // about halfway at 0.075 s and fully at 0.175 s.
    desk.reduce_motion = true;
    install();
    run([](Chassis& c) { c.apply(true); });
    run([](Chassis& c) { c.input(Input::entered()); });
    desk.advance(0.3);
    EXPECT_EQ(desk.geometry, PEEK);
    EXPECT_EQ(desk.alpha, 0);
    desk.advance(0.075);
    EXPECT_NEAR(desk.alpha, 0.5, 0.12);
    desk.advance(0.1);
    EXPECT_EQ(desk.alpha, 1);
    EXPECT_FALSE(state()["animating"].get<bool>());
}

TEST_F(ChassisTest, ThePillComesOutAtTheTopAndOpensThePopoverUnderIt) {
    desk.screens = {plain_screen()};
    install();
    run([](Chassis& c) { c.apply(true); });
    EXPECT_EQ(state()["spot"], "pill");
    EXPECT_FALSE(desk.visible) << "the pill waits for the pointer";
    EXPECT_TRUE(desk.watching_pointer);
    EXPECT_FALSE(with_shared([](Shared& s) { return s.live; }));

    run([](Chassis& c) { c.pointer_moved({720, 900}); });
    EXPECT_TRUE(desk.visible);
    // The pill is 220 by 28 centred on x = 720 (610 + 110), with its top at 869, 6 below the
    // visible area's top at 875.
    EXPECT_EQ(desk.geometry, (Geometry{{610, 841, 220, 28}, PILL_SHAPE}));
    EXPECT_EQ(state()["labels"]["title"], "Pim");
    run([](Chassis& c) { c.mouse_down(); });
    // The popover rect is given from the screen top: y = 31 is 900 − 869, the pill's top edge
    // measured downwards.
    EXPECT_EQ(host.calls.back(), "popover under 610,31,220,28");

    // A pointer at y = 500 is far from the top, so the pill hides again.
    run([](Chassis& c) { c.pointer_moved({720, 500}); });
    EXPECT_FALSE(desk.visible);

    // Leaving pill mode stops watching the pointer.
    host.prefs.home = Home::Orb;
    run([](Chassis& c) { c.apply(false); });
    EXPECT_FALSE(desk.watching_pointer);
    EXPECT_TRUE(called("orb on"));
}

TEST_F(ChassisTest, HiddenForAnHourComesBackOnTheTickAfterTheHour) {
    install();
    run([](Chassis& c) { c.apply(true); });
    // The hide deadline is set from the desk's wall clock, which advance moves in step with the
    // scripted clock.
    with_shared([&](Shared& s) { s.hide_for_an_hour(desk.wall()); });
    run([](Chassis& c) { c.hide_hour(); });
    EXPECT_EQ(phase(), "hidden");
    EXPECT_FALSE(desk.visible);
    // The 30-second tick lands exactly on the hour after 120 repeats, and that tick brings the
    // panel back and clears hidden_until.
    desk.advance(3600);
    EXPECT_EQ(phase(), "idle");
    EXPECT_TRUE(desk.visible);
    EXPECT_FALSE(with_shared([](Shared& s) { return s.hidden_until.has_value(); }));

    // A full-screen presentation hides the panel again on the next 30-second tick.
    desk.presentation = PRESENT_FULL_SCREEN;
    desk.advance(30);
    EXPECT_EQ(phase(), "hidden");
}

TEST_F(ChassisTest, DropsHandTheFirstFileToPimOrFileThemAll) {
    install();
    with_shared([](Shared& s) {
        s.content.ask = true;
        s.content.unit = "FIT1045";
    });
    const std::vector<std::filesystem::path> three{"/tmp/a.pdf", "/tmp/b.pdf", "/tmp/c.pdf"};
    // The Ask side hands only the first of the three files to the host; the File side files each
    // of them under the shared unit.
    run([&](Chassis& c) { c.popover_drop(three, DropSide::Ask); });
    EXPECT_EQ(std::count_if(host.calls.begin(), host.calls.end(), [](const std::string& s) { return s.starts_with("dropped"); }), 1);
    EXPECT_TRUE(called("dropped a.pdf"));
    run([&](Chassis& c) { c.popover_drop(three, DropSide::File); });
    for (const char* name : {"file a.pdf FIT1045", "file b.pdf FIT1045", "file c.pdf FIT1045"}) EXPECT_TRUE(called(name));

    run([](Chassis& c) { c.open_settings(); });
    run([](Chassis& c) { c.use_orb(); });
    EXPECT_TRUE(called(R"(intent {"kind":"open","to":"/settings/pim"})"));
    EXPECT_TRUE(called("show main"));
    EXPECT_EQ(host.calls.back(), R"(intent {"home":"orb","kind":"home"})");
}

TEST_F(ChassisTest, APanelThatCannotBeBuiltLeavesPimOnTheOrb) {
    std::vector<std::string> lines;
    // The sink collects log messages so the build failure can be counted.
    log::set_sink([&](const log::Record& r) { lines.push_back(r.message); });
    std::vector<bool> orb;
    // A factory that always fails, so no chassis is ever built and each apply relies on the orb
    // fallback.
    ChassisPanel panel([]() -> Result<std::unique_ptr<Chassis>> { return fail("no display"); },
                       [&] { return host.prefs; }, [&](bool on) { orb.push_back(on); });
    host.prefs.no_notch = NoNotch::Orb;
    panel.apply();
    host.prefs.no_notch = NoNotch::Nothing;
    panel.apply();
    panel.input(Input::toggle());  // goes nowhere
    log::set_sink(nullptr);
    EXPECT_FALSE(has_chassis());
    EXPECT_TRUE(with_shared([](Shared& s) { return s.orb_fallback; }));
    // With NoNotch::Orb the orb turns on; with NoNotch::Nothing it turns off again.
    EXPECT_EQ(orb, (std::vector<bool>{true, false}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), BUILD_FAILED), 1) << "built once, given up once";

    // Without a tray host, homes that would show nothing keep the orb.
    orb.clear();
    // Without a tray host both the current home and MenuBar keep the orb on, and restoring the
    // tray host turns it off.
    with_shared([](Shared& s) { s.tray_host = false; });
    panel.apply();
    host.prefs.home = Home::MenuBar;
    panel.apply();
    with_shared([](Shared& s) { s.tray_host = true; });
    panel.apply();
    EXPECT_EQ(orb, (std::vector<bool>{true, true, false}));
}
