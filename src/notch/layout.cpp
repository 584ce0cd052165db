/*
 * Computes where the notch's texts, dots and drop zones sit and the outline of its shape, in
 * panel-local points with y up. `layout` first derives shared measures: the full width `t`
 * including both shoulders, the notch span from `left` to `right` centred in it, and the text row
 * centred in the notch's band at the top. It then adjusts the title, detail and zones per look.
 * `outline` emits one closed path, either a body hanging from shoulders that flare at the top
 * edge, or a plain rounded rectangle when there is no shoulder.
 */
#include "notch/layout.hpp"

#include <algorithm>

namespace tessel::notch {
namespace {

// Unused points stay zero, so steps built alike compare equal.
PathStep move(double x, double y) { return {StepKind::Move, {x, y}, {}, {}}; }
PathStep line(double x, double y) { return {StepKind::Line, {x, y}, {}, {}}; }
PathStep curve(Point c1, Point c2, Point to) { return {StepKind::Curve, to, c1, c2}; }
PathStep close() { return {StepKind::Close, {}, {}, {}}; }

// A quarter-circle corner from `from` to `to` around the corner point, with the
// control points two thirds of the way from each end towards the corner.
PathStep corner(Point from, Point at, Point to) {
    const Point c1{from.x + (at.x - from.x) * 2.0 / 3.0, from.y + (at.y - from.y) * 2.0 / 3.0};
    const Point c2{to.x + (at.x - to.x) * 2.0 / 3.0, to.y + (at.y - to.y) * 2.0 / 3.0};
    return curve(c1, c2, to);
}

}  // namespace

Layout layout(LookKind kind, bool two_halves, const Shape& shape, double n, double m) {
    const double w = shape.width;
    const double h = shape.height;
    const double a = shape.shoulder;
    const double t = w + 2 * a;
    // For example, body 384, shoulder 8 and notch 200 give t = 400, with the notch spanning 100 to
    // 300.
    const double left = (t - n) / 2;
    const double right = (t + n) / 2;
    // `h − m` is the bottom of the notch band, and `(m − 16) / 2` centres a 16-high row in it. For
    // example, h = 62 and m = 32 give 30 + 8 = 38.
    const double row = (h - m) + (m - 16) / 2;
    // The body less 30 is split in two, leaving 10-point margins on the left, between the halves
    // and on the right.
    const double half = std::max((w - 30) / 2, 0.0);
    // The zones fill the body under the notch band, less 10 at the bottom and 8 under the band.
    const double zone_h = std::max(h - m - 18, 0.0);

    Layout l;
    // The wings run from the body's inner edge to 6 points short of the notch on each side, and
    // shrink to zero width when the notch leaves no room.
    l.left_wing = {a + 26, row, std::max(left - 6 - (a + 26), 0.0), 16};
    l.right_wing = {right + 6, row, std::max(t - a - 14 - (right + 6), 0.0), 16};
    l.left_dot = {a + 17, h - m / 2, 7};
    // The right dot sits midway between the notch's right edge and the body's right edge, `t − a`.
    l.right_dot = {(t + right - a) / 2, h - m / 2, 6};
    l.file_zone = {a + 10, 10, half, zone_h};
    l.ask_zone = {a + 20 + (w - 30) / 2, 10, half, zone_h};

    const double line_w = std::max(w - 36, 0.0);
    switch (kind) {
        case LookKind::Idle:
        case LookKind::Open:
            break;
        case LookKind::Said:
            // The single line is centred vertically in the area below the notch band.
            l.title = {a + 18, (h - m - 18) / 2, line_w, 18};
            l.centred = true;
            break;
        case LookKind::Peek:
            // The title sits 10 points under the band, and the detail sits 6 points below the
            // title.
            l.title = {a + 18, h - m - 10 - 18, line_w, 18};
            l.detail = {a + 18, h - m - 10 - 36 - 6, line_w, 18};
            break;
        case LookKind::Drag: {
            // This centres an 18-high label inside the zone's height.
            const double y = (zone_h - 18) / 2 + 10;
            if (two_halves) {
                const double half_w = std::max((w - 30) / 2 - 16, 0.0);
                l.title = {a + 18, y, half_w, 18};
                l.detail = {a + 28 + (w - 30) / 2, y, half_w, 18};
            } else {
                l.title = {a + 18, y, std::max(w - 20 - 16, 0.0), 18};
                // With one half, the file zone takes the whole body less 10-point margins and the
                // ask zone is emptied.
                l.file_zone.width = std::max(w - 20, 0.0);
                l.ask_zone = {};
            }
            l.centred = true;
            break;
        }
        case LookKind::Pill:
            // The pill has no notch, so its single line spans the whole width inside 12-point
            // margins and the wings are cleared.
            l.title = {12, (h - 16) / 2, std::max(t - 24, 0.0), 16};
            l.left_wing = {};
            l.right_wing = {};
            l.centred = true;
            break;
    }
    return l;
}

std::vector<PathStep> outline(const Shape& shape) {
    const double w = shape.width;
    const double h = shape.height;
    const double t = w + 2 * shape.shoulder;
    std::vector<PathStep> path;
    if (shape.shoulder > 0) {
        // The shoulder is capped at half the height, and the radius is capped so that the shoulder
        // curve, the bottom corners and the two halves never overlap.
        const double a = std::min(shape.shoulder, h / 2);
        const double b = std::max(std::min({shape.radius, h - a, w / 2}), 0.0);
        path.push_back(move(0, h));
        // The left shoulder curves from the outer top corner (0, h) down into the body's side at
        // (a, h − a).
        path.push_back(curve({2 * a / 3, h}, {a, h - a + 2 * a / 3}, {a, h - a}));
        path.push_back(line(a, b));
        path.push_back(curve({a, b / 3}, {a + b / 3, 0}, {a + b, 0}));
        path.push_back(line(t - a - b, 0));
        path.push_back(curve({t - a - b / 3, 0}, {t - a, b / 3}, {t - a, b}));
        path.push_back(line(t - a, h - a));
        path.push_back(curve({t - a, h - a + 2 * a / 3}, {t - 2 * a / 3, h}, {t, h}));
        path.push_back(close());
        return path;
    }
    // A negative radius (a degenerate shape) draws square corners.
    const double c = std::max(std::min({shape.radius, h / 2, w / 2}), 0.0);
    path.push_back(move(c, 0));
    path.push_back(line(t - c, 0));
    path.push_back(corner({t - c, 0}, {t, 0}, {t, c}));
    path.push_back(line(t, h - c));
    path.push_back(corner({t, h - c}, {t, h}, {t - c, h}));
    path.push_back(line(c, h));
    path.push_back(corner({c, h}, {0, h}, {0, h - c}));
    path.push_back(line(0, c));
    path.push_back(corner({0, c}, {0, 0}, {c, 0}));
    path.push_back(close());
    return path;
}

}  // namespace tessel::notch
