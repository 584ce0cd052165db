/*
 * Tests the pure geometry behind the notch persona: detecting a notch from the screen's top edge,
 * sizing each look around it, spring and fade timing, the pill's frame and reveal zone, label
 * text, parsing a simulated notch size, scroll gestures and the split into drop sides. Every
 * function here takes plain values and returns plain values, so each test is a table of inputs and
 * the exact rectangles or choices expected. Coordinates grow upward from the screen's bottom, so
 * the top edge is at y = 900.
 */
#include "notch/geometry.hpp"

#include <gtest/gtest.h>

using namespace tessel::notch;

namespace {

// A 1440 by 900 screen with the primary's origin; a 200 by 32 notch centred at its top.
const Rect SCREEN{0, 0, 1440, 900};
// 1440 − 200 gives 1240, split evenly as 620 on each side; 900 − 32 puts the notch's bottom at y
// 868.
const Rect NOTCH{620, 868, 200, 32};

Screen pill_screen() {
    Screen s;
    s.frame = {0, 0, 1440, 900};
    // The visible area stops at y 875, 25 points below the top.
    s.visible = {0, 0, 1440, 875};  // a 25-point strip at the top
    return s;
}

}  // namespace

TEST(NotchGeometry, DetectsANotchOnlyWithinItsLimits) {
    struct Case {
        const char* what;
        TopEdge edge;
        std::optional<Rect> expected;
    };
    // The notch width is the screen width minus both side areas: 1440 − 2 × 620 = 200, and 1440 −
    // 2 × 660.5 = 119. Detection needs both side areas and a nonzero inset, a depth of at most 60
    // and a width from 120 to 360.
    const Case cases[] = {
        {"centred 200 by 32", {32, 620, 620}, Rect{620, 868, 200, 32}},
        {"inset of exactly 60", {60, 620, 620}, Rect{620, 840, 200, 60}},
        {"inset above 60", {60.5, 620, 620}, std::nullopt},
        {"no inset", {0, 620, 620}, std::nullopt},
        {"only a left area (an external display's inset)", {32, 620, 0}, std::nullopt},
        {"width of exactly 120", {32, 660, 660}, Rect{660, 868, 120, 32}},
        {"width of 119", {32, 660.5, 660.5}, std::nullopt},
        {"width of exactly 360", {32, 540, 540}, Rect{540, 868, 360, 32}},
        {"width of 361", {32, 539.5, 539.5}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_notch(SCREEN, c.edge), c.expected) << c.what;
}

TEST(NotchGeometry, SizesEachLookAndHangsFromTheTopEdge) {
    struct Case {
        const char* what;
        Look look;
        Rect screen;
        Rect notch;
        Geometry expected;
    };
    // Each look widens the frame beyond the inner width (12 idle, 16 said, 20 peek, 28 open),
    // centres it on the notch and hangs it from the top edge. Idle: 200 + 12 = 212 at 720 − 106 =
    // 614. Open: height min(540, 440) = 440, so y = 900 − 440 = 460. Short screen: 192 beats 180,
    // so y = 108. Narrow: inner 500 − 48 = 452, frame 480 centred on 350 gives x 110. Barely
    // wider: inner stays 200 and the 228 frame sits at x 0. Near the right edge: x = 1440 − 440 =
    // 1000.
    const Case cases[] = {
        {"idle, no activity", {LookKind::Idle, 0}, SCREEN, NOTCH, {{614, 868, 212, 32}, {200, 32, 6, 10}}},
        {"idle, unseen line", {LookKind::Idle, 1}, SCREEN, NOTCH, {{592, 868, 256, 32}, {244, 32, 6, 11}}},
        {"idle, a class", {LookKind::Idle, 2}, SCREEN, NOTCH, {{522, 868, 396, 32}, {384, 32, 6, 12}}},
        {"said", {LookKind::Said, 0}, SCREEN, NOTCH, {{520, 838, 400, 62}, {384, 62, 8, 18}}},
        {"peek", {LookKind::Peek, 0}, SCREEN, NOTCH, {{500, 796, 440, 104}, {420, 104, 10, 22}}},
        {"drag", {LookKind::Drag, 1}, SCREEN, NOTCH, {{500, 796, 440, 104}, {420, 104, 10, 22}}},
        // 0.6 of 900 is 540, capped at 440.
        {"open", {LookKind::Open, 0}, SCREEN, NOTCH, {{386, 460, 668, 440}, {640, 440, 14, 26}}},
        // A short screen: 0.6 of 300 is 180, but never less than the notch plus 160.
        {"open on a short screen", {LookKind::Open, 0}, {0, 0, 1440, 300}, {620, 268, 200, 32},
         {{386, 108, 668, 192}, {640, 192, 14, 26}}},
        // Too narrow for the open body: capped at the screen width less 48.
        {"open on a narrow screen", {LookKind::Open, 0}, {100, 0, 500, 900}, {250, 868, 200, 32},
         {{110, 460, 480, 440}, {452, 440, 14, 26}}},
        // Narrower still: never below the notch's own width.
        {"open on a screen barely wider than the notch", {LookKind::Open, 0}, {0, 0, 220, 900}, {10, 868, 200, 32},
         {{0, 460, 228, 440}, {200, 440, 14, 26}}},
        // A notch near the right edge: the wide peek is pulled back onto the screen.
        {"peek kept on the screen", {LookKind::Peek, 0}, SCREEN, {1200, 868, 200, 32},
         {{1000, 796, 440, 104}, {420, 104, 10, 22}}},
    };
    for (const auto& c : cases) EXPECT_EQ(notch_geometry(c.look, c.notch, c.screen), c.expected) << c.what;
}

TEST(NotchGeometry, SpringSettlesAndFadeRises) {
    // spring is 0 at and before time 0, rises strictly until SPRING_SECONDS, is above 0.99 there,
    // and never exceeds 1.
    EXPECT_EQ(spring(-0.1), 0);
    EXPECT_EQ(spring(0), 0);
    double last = 0;
    for (double t = 0.01; t < SPRING_SECONDS; t += 0.01) {
        const double k = spring(t);
        EXPECT_GT(k, last) << t;
        last = k;
    }
    EXPECT_GT(spring(SPRING_SECONDS), 0.99);
    EXPECT_LE(spring(5), 1);
    // fade_alpha is halfway at 0.075 seconds and fully opaque by 0.2.
    EXPECT_DOUBLE_EQ(fade_alpha(0.075), 0.5);
    EXPECT_EQ(fade_alpha(0.2), 1);

    const Geometry a{{0, 0, 100, 10}, {80, 10, 10, 10}};
    const Geometry b{{100, 100, 300, 30}, {280, 30, 10, 20}};
    // interpolate is linear in every field; halfway from 0 to 100 gives 50, and a factor of 1
    // returns b unchanged.
    EXPECT_EQ(interpolate(a, b, 0.5), (Geometry{{50, 50, 200, 20}, {180, 20, 10, 15}}));
    EXPECT_EQ(interpolate(a, b, 1), b);
}

TEST(NotchGeometry, PillSitsUnderTheTopAndComesOutNearTheCentre) {
    const Screen s = pill_screen();
    // The 220 by 28 pill sits 6 points below the visible top, from y 841 to 869; measured down
    // from the top, 900 − 869 gives 31.
    EXPECT_EQ(pill_frame(s), (Rect{610, 841, 220, 28}));
    // The rectangle the popover opens under, measured down from the top.
    EXPECT_EQ(pill_click_rect(s), (Rect{610, 31, 220, 28}));

    struct Case {
        const char* what;
        Point pointer;
        bool shown;
        PillMove expected;
    };
    // Hidden, it shows when the pointer is within 6 points of the top and 160 of the centre.
    // Shown, it stays while the pointer is within 48 of either end (562 to 878) and no lower than
    // 841 − 48 = 793.
    const Case cases[] = {
        {"top edge at the centre", {720, 900}, false, PillMove::Show},
        {"six points under the top", {720, 894}, false, PillMove::Show},
        {"seven points under the top", {720, 893}, false, PillMove::Stay},
        {"top edge 160 from the centre", {880, 900}, false, PillMove::Show},
        {"top edge 161 from the centre", {881, 900}, false, PillMove::Stay},
        {"already shown at the top edge", {720, 900}, true, PillMove::Stay},
        {"shown, over the pill", {700, 850}, true, PillMove::Stay},
        {"shown, 48 beyond the right end", {878, 850}, true, PillMove::Stay},
        {"shown, 49 beyond the right end", {879, 850}, true, PillMove::Hide},
        {"shown, 49 beyond the left end", {561, 850}, true, PillMove::Hide},
        {"shown, below the keep zone", {720, 792}, true, PillMove::Hide},
        {"shown, at the bottom of the keep zone", {720, 793}, true, PillMove::Stay},
        {"hidden, elsewhere", {100, 100}, false, PillMove::Stay},
    };
    for (const auto& c : cases) EXPECT_EQ(pill_reveal(s, c.pointer, c.shown), c.expected) << c.what;
}

TEST(NotchGeometry, PillLineDockFrameAndAccessibleName) {
    struct Case {
        const char* left;
        const char* right;
        const char* expected;
    };
    // An empty left wing falls back to Pim even when a right wing exists; both wings join with a
    // middle dot.
    for (const auto& c : {Case{"", "", "Pim"}, Case{"", "ends 5m", "Pim"}, Case{"FIT1045", "", "FIT1045"},
                          Case{"FIT1045", "ends 5m", "FIT1045 · ends 5m"}}) {
        Text t;
        t.wing_left = c.left;
        t.wing_right = c.right;
        EXPECT_EQ(pill_line(t), c.expected) << c.left << "|" << c.right;
    }

    const Geometry open{{386, 460, 668, 440}, {640, 440, 14, 26}};
    // The dock is inset from the open frame: 26 on each side (668 − 52 = 616) and 12 at the
    // bottom, and 48 shorter (440 − 48 = 392).
    EXPECT_EQ(dock_frame(open, 32), (Rect{412, 472, 616, 392}));
    // A frame too small for the insets gives a zero-sized dock, never a negative one.
    EXPECT_EQ(dock_frame({{0, 0, 20, 10}, {10, 10, 5, 5}}, 32), (Rect{17, 12, 0, 0}));

    Text t;
    EXPECT_EQ(accessible_name(t), "Pim");
    t.wing_left = "FIT1045";
    t.detail = "Nothing due this week";
    EXPECT_EQ(accessible_name(t), "Pim: FIT1045, Nothing due this week");
    // A label shows only with text and a width above zero.
    EXPECT_FALSE(label_shown("text", {0, 0, 0, 16}));
    EXPECT_FALSE(label_shown("", {0, 0, 10, 16}));
    EXPECT_TRUE(label_shown("text", {0, 0, 10, 16}));
}

TEST(NotchGeometry, SimulatedNotchFeedsTheSameDetection) {
    struct Case {
        const char* text;
        std::optional<Rect> expected;
    };
    // A simulated size goes through the same detection as a real top edge, so too wide or too deep
    // is refused there. Malformed or zero sizes yield no notch, whether the parser or detection
    // refuses them.
    const Case cases[] = {
        {"200x32", Rect{620, 868, 200, 32}},
        {"120x60", Rect{660, 840, 120, 60}},
        {"400x32", std::nullopt},  // wider than any notch
        {"200x61", std::nullopt},  // deeper than any notch
        {"200", std::nullopt},
        {"200x", std::nullopt},
        {"-200x32", std::nullopt},
        {"200x32px", std::nullopt},
        {"0x32", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<Rect> found;
        if (const auto size = parse_notch_size(c.text)) found = detect_notch(SCREEN, simulated_top_edge(SCREEN, *size));
        EXPECT_EQ(found, c.expected) << c.text;
    }
}

TEST(NotchGeometry, OneScrollGestureSendsAtMostOneInput) {
    struct Event {
        double delta;
        std::uint32_t at;
        bool stop;
        std::optional<bool> expected;
    };
    ScrollGesture g;
    // Deltas add up within a gesture: 10 + 7.9 + 0.1 reaches 18 and fires open, signalled as
    // false, and nothing more fires until the device stops the gesture or 440 ms pass. Then −18
    // fires close, signalled as true.
    const Event events[] = {
        {10, 0, false, std::nullopt},
        {7.9, 10, false, std::nullopt},
        {0.1, 20, false, false},  // 18 points down: open
        {30, 30, false, std::nullopt},
        {-80, 40, false, std::nullopt},  // the same gesture never fires twice
        {0, 50, true, std::nullopt},     // the device ends it
        {-18, 60, false, true},          // a push up: close
        {-18, 500, false, true},         // after a pause: a new gesture
        {5, 900, false, std::nullopt},
    };
    for (const auto& e : events) EXPECT_EQ(g.feed(e.delta, e.at, e.stop), e.expected) << e.at;

    // The left half files and the right half asks, with the exact middle counted as right. Without
    // asking, every position files.
    EXPECT_EQ(drop_side_at(10, 100, true), DropSide::File);
    EXPECT_EQ(drop_side_at(50, 100, true), DropSide::Ask);
    EXPECT_EQ(drop_side_at(90, 100, false), DropSide::File);
}
