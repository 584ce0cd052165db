#pragma once
// Where each text of the notch sits and the outline of the notch's shape, in
// points with the origin at the panel's bottom-left corner and y growing up.
#include <vector>

#include "notch/texts.hpp"

namespace tessel::notch {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

struct Dot {
    double cx = 0;
    double cy = 0;
    double radius = 0;
    bool operator==(const Dot&) const = default;
};

struct Layout {
    Rect left_wing;
    Rect right_wing;
    Rect title;
    Rect detail;
    Dot left_dot;
    Dot right_dot;
    Rect file_zone;
    Rect ask_zone;
    bool centred = false;
    bool operator==(const Layout&) const = default;
};

// Body width W, height H, shoulder A (flaring into the screen's top edge) and
// bottom corner radius. The drawn outline spans W + 2A.
struct Shape {
    double width = 0;
    double height = 0;
    double shoulder = 0;
    double radius = 0;
    bool operator==(const Shape&) const = default;
};

// two_halves: the look's mark in Drag (asking allowed). notch_width and
// notch_height are the hardware notch's size N and M.
Layout layout(LookKind kind, bool two_halves, const Shape& shape, double notch_width, double notch_height);

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

enum class StepKind { Move, Line, Curve, Close };

struct PathStep {
    StepKind kind = StepKind::Close;
    Point to;        // Move, Line, Curve
    Point control1;  // Curve
    Point control2;  // Curve
    bool operator==(const PathStep&) const = default;
};

// A closed path of move, line and cubic-curve steps; each curve stands for a
// quarter circle.
std::vector<PathStep> outline(const Shape& shape);

}  // namespace tessel::notch
