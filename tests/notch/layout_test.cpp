/*
 * Checks the notch geometry against hand-worked values. layout places the rectangles of each look
 * from a shape, a look kind, a one-or-two-halves flag and two further sizes. outline turns a shape
 * into move, line, curve and close steps. Layouts are compared whole and exactly, so Layout needs
 * equality and every field counts. Paths go through expect_path, which compares step kinds and
 * compares points within 1e-9, because the expected curve controls are written as fractions such
 * as 10.0 / 3.
 */
#include "notch/layout.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessel::notch {
namespace {

// One table row: the arguments passed to layout, in call order, and the exact Layout it must
// return; name only labels failures.
struct LayoutCase {
    const char* name;
    LookKind kind;
    bool two_halves;
    Shape shape;
    double n;
    double m;
    Layout want;
};

// Sizes of the notch's looks for a 200 by 32 point notch, the pill, and a body
// too narrow for its wings and drop halves.
TEST(NotchLayout, RectanglesForNotchSizes) {
    const Rect zero{};
    // In the two-halves rows the widths add up to the one-half widths: 179 + 26 + 179 = 384 and
    // 195 + 10 + 195 = 400. In the narrow-body rows, widths are held at 0 rather than going
    // negative. A y of -20 or -44 and an x of 78.5 still pass through, so exact comparison matters
    // there too.
    const LayoutCase cases[] = {
        {"idle without activity: wings have no room", LookKind::Idle, false, {200, 32, 6, 10}, 200, 32,
         Layout{{32, 8, 0, 16}, {212, 8, 0, 16}, zero, zero, {23, 16, 7}, {206, 16, 6}, {16, 10, 85, 0},
                {111, 10, 85, 0}, false}},
        {"idle with an activity", LookKind::Idle, false, {384, 32, 6, 12}, 200, 32,
         Layout{{32, 8, 60, 16}, {304, 8, 72, 16}, zero, zero, {23, 16, 7}, {344, 16, 6}, {16, 10, 177, 0},
                {203, 10, 177, 0}, false}},
        {"said", LookKind::Said, false, {384, 62, 8, 18}, 200, 32,
         Layout{{34, 38, 60, 16}, {306, 38, 72, 16}, {26, 6, 348, 18}, zero, {25, 46, 7}, {346, 46, 6},
                {18, 10, 177, 12}, {205, 10, 177, 12}, true}},
        {"peek", LookKind::Peek, false, {420, 104, 10, 22}, 200, 32,
         Layout{{36, 80, 78, 16}, {326, 80, 90, 16}, {28, 44, 384, 18}, {28, 20, 384, 18}, {27, 88, 7},
                {375, 88, 6}, {20, 10, 195, 54}, {225, 10, 195, 54}, false}},
        {"drag with two halves", LookKind::Drag, true, {420, 104, 10, 22}, 200, 32,
         Layout{{36, 80, 78, 16}, {326, 80, 90, 16}, {28, 28, 179, 18}, {233, 28, 179, 18}, {27, 88, 7},
                {375, 88, 6}, {20, 10, 195, 54}, {225, 10, 195, 54}, true}},
        {"drag with one half", LookKind::Drag, false, {420, 104, 10, 22}, 200, 32,
         Layout{{36, 80, 78, 16}, {326, 80, 90, 16}, {28, 28, 384, 18}, zero, {27, 88, 7}, {375, 88, 6},
                {20, 10, 400, 54}, zero, true}},
        {"open", LookKind::Open, false, {640, 440, 14, 26}, 200, 32,
         Layout{{40, 416, 188, 16}, {440, 416, 200, 16}, zero, zero, {31, 424, 7}, {544, 424, 6},
                {24, 10, 305, 390}, {339, 10, 305, 390}, false}},
        {"pill", LookKind::Pill, false, {220, 28, 0, 14}, 0, 0,
         Layout{zero, zero, {12, 6, 196, 16}, zero, {17, 28, 7}, {165, 28, 6}, {10, 10, 95, 10}, {115, 10, 95, 10},
                true}},
        {"narrow body, one half", LookKind::Drag, false, {20, 40, 6, 10}, 200, 32,
         Layout{{32, 16, 0, 16}, {122, 16, 0, 16}, {24, 1, 0, 18}, zero, {23, 24, 7}, {71, 24, 6},
                {16, 10, 0, 0}, zero, true}},
        {"narrow body, two halves", LookKind::Drag, true, {20, 40, 6, 10}, 200, 32,
         Layout{{32, 16, 0, 16}, {122, 16, 0, 16}, {24, 1, 0, 18}, {29, 1, 0, 18}, {23, 24, 7}, {71, 24, 6},
                {16, 10, 0, 0}, {21, 10, 0, 0}, true}},
        {"narrow body, said and peek lines", LookKind::Peek, false, {30, 40, 6, 10}, 200, 32,
         Layout{{32, 16, 0, 16}, {127, 16, 0, 16}, {24, -20, 0, 18}, {24, -44, 0, 18}, {23, 24, 7}, {78.5, 24, 6},
                {16, 10, 0, 0}, {26, 10, 0, 0}, false}},
    };
    // EXPECT rather than ASSERT, so every failing row is reported with its name instead of
    // stopping at the first.
    for (const auto& c : cases) EXPECT_EQ(layout(c.kind, c.two_halves, c.shape, c.n, c.m), c.want) << c.name;
}

// Prints each step's kind as its integer and its end point, plus both controls for curves; only
// used in failure messages.
std::string show(const std::vector<PathStep>& path) {
    std::string out;
    for (const auto& s : path) {
        out += std::to_string(static_cast<int>(s.kind)) + " (" + std::to_string(s.to.x) + "," + std::to_string(s.to.y) +
               ") ";
        if (s.kind == StepKind::Curve)
            out += "[" + std::to_string(s.control1.x) + "," + std::to_string(s.control1.y) + " " +
                   std::to_string(s.control2.x) + "," + std::to_string(s.control2.y) + "] ";
    }
    return out;
}

bool near(Point a, Point b) { return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9; }

// The size is asserted first so the loop never indexes past the shorter list. Close steps carry no
// compared points, and controls are checked only for curves.
void expect_path(const std::vector<PathStep>& got, const std::vector<PathStep>& want, const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name << ": " << show(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << name << " step " << i;
        if (got[i].kind == StepKind::Close) continue;
        EXPECT_TRUE(near(got[i].to, want[i].to)) << name << " step " << i << ": " << show(got);
        if (got[i].kind == StepKind::Curve) {
            EXPECT_TRUE(near(got[i].control1, want[i].control1)) << name << " step " << i << ": " << show(got);
            EXPECT_TRUE(near(got[i].control2, want[i].control2)) << name << " step " << i << ": " << show(got);
        }
    }
}

PathStep mv(double x, double y) { return {StepKind::Move, {x, y}, {}, {}}; }
PathStep ln(double x, double y) { return {StepKind::Line, {x, y}, {}, {}}; }
// Takes both controls before the end point but stores the end point first, following PathStep's
// field order of kind, end, first control, second control.
PathStep cv(double x1, double y1, double x2, double y2, double x, double y) {
    return {StepKind::Curve, {x, y}, {x1, y1}, {x2, y2}};
}
PathStep cl() { return {StepKind::Close, {}, {}, {}}; }

// The path's width is the notch width plus a shoulder on each side: 200 + 2 * 6 = 212. In the deep
// case the shoulder 30 is held to 40 / 2 = 20 and the radius 50 to 40 - 20 = 20, giving 100 + 2 *
// 20 = 160.
TEST(NotchOutline, WithShoulders) {
    // Idle notch 200 by 32, shoulder 6, radius 10: T = 212, a = 6, b = 10.
    expect_path(outline({200, 32, 6, 10}),
                {mv(0, 32), cv(4, 32, 6, 30, 6, 26), ln(6, 10), cv(6, 10.0 / 3, 6 + 10.0 / 3, 0, 16, 0), ln(196, 0),
                 cv(212 - 6 - 10.0 / 3, 0, 206, 10.0 / 3, 206, 10), ln(206, 26), cv(206, 30, 208, 32, 212, 32), cl()},
                "idle");
    // A shoulder deeper than half the height is held at half; the radius to what is left.
    expect_path(outline({100, 40, 30, 50}),
                {mv(0, 40), cv(40.0 / 3, 40, 20, 20 + 40.0 / 3, 20, 20), ln(20, 20),
                 cv(20, 20.0 / 3, 20 + 20.0 / 3, 0, 40, 0), ln(120, 0), cv(160 - 20 - 20.0 / 3, 0, 140, 20.0 / 3, 140, 20),
                 ln(140, 20), cv(140, 20 + 40.0 / 3, 160 - 40.0 / 3, 40, 160, 40), cl()},
                "deep shoulder");
}

TEST(NotchOutline, WithoutShoulderARoundedRectangle) {
    // Each corner of the shoulderless outline places its control points two thirds of the radius
    // from the corner's ends, here 14 * 2 / 3.
    const double k = 14.0 * 2 / 3;
    expect_path(outline({220, 28, 0, 14}),
                {mv(14, 0), ln(206, 0), cv(206 + k, 0, 220, 14 - k, 220, 14), ln(220, 14),
                 cv(220, 14 + k, 206 + k, 28, 206, 28), ln(14, 28), cv(14 - k, 28, 0, 14 + k, 0, 14), ln(0, 14),
                 cv(0, 14 - k, 14 - k, 0, 14, 0), cl()},
                "pill");
    // The radius never exceeds half the width.
    const auto narrow = outline({10, 28, 0, 14});
    // Width 10 holds the radius to 5, so the path starts at (5, 0). It still has ten steps: a
    // move, four line-and-curve pairs and a close.
    ASSERT_EQ(narrow.size(), 10u);
    EXPECT_TRUE(near(narrow[0].to, {5, 0}));
}

}  // namespace
}  // namespace tessel::notch
