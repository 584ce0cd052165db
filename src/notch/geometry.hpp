#pragma once
// The notch panel's geometry as plain arithmetic: the frame and shape for each
// look, the spring and the fade that move between them, the pill under the top
// edge of a screen without a notch and the zones that reveal and keep it, the
// notch found on a screen, and where the popover docks in the open body.
//
// Coordinates are global points with the origin at the bottom-left corner of
// the primary screen and y growing upwards; the platform flips them at its edge.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "notch/layout.hpp"
#include "notch/texts.hpp"

namespace tessel::notch {

// One screen as the placement pass sees it.
struct Screen {
    std::optional<Rect> notch;  // present only when a notch is detected
    Rect frame;
    Rect visible;  // without panels and docks
    bool built_in = false;
    bool mirrored = false;
    bool operator==(const Screen&) const = default;
};

// What a screen tells about its top edge: the safe-area inset and the widths
// of the two areas left and right of a notch.
struct TopEdge {
    double top_inset = 0;
    double left_area = 0;
    double right_area = 0;
};

inline constexpr double NOTCH_MAX_INSET = 60;
inline constexpr double NOTCH_MIN_WIDTH = 120;
inline constexpr double NOTCH_MAX_WIDTH = 360;

// The notch of a screen: both side areas present, an inset of at most 60
// points and a width from 120 to 360 points inclusive.
std::optional<Rect> detect_notch(const Rect& frame, const TopEdge& edge);

// A notch simulated for development and tests ("200x32": width by height in
// points), and the top edge it gives a screen: the inset of its height and
// two equal areas beside it, so the ordinary detection rule decides.
struct NotchSize {
    double width = 0;
    double height = 0;
    bool operator==(const NotchSize&) const = default;
};
std::optional<NotchSize> parse_notch_size(std::string_view text);
TopEdge simulated_top_edge(const Rect& frame, const NotchSize& notch);

// A frame and the shape drawn in it.
struct Geometry {
    Rect frame;
    Shape shape;
    bool operator==(const Geometry&) const = default;
};

// Body width, height, shoulder and corner radius for a look, given the
// notch's width and height and the screen's height.
Shape shape_for(const Look& look, double notch_width, double notch_height, double screen_height);

// The notch panel for a look: the body capped at the screen width less 48
// points (never below the notch's own width), centred on the notch, kept on
// the screen and hanging from its top edge.
Geometry notch_geometry(const Look& look, const Rect& notch, const Rect& screen);

inline constexpr double SPRING_SECONDS = 0.34;
inline constexpr double FADE_SECONDS = 0.15;
inline constexpr double MORPH_INTERVAL = 1.0 / 60.0;

// The critically damped spring's progress at t seconds, 0 to 1.
double spring(double t);
// The panel's opacity t seconds into a reduced-motion fade.
double fade_alpha(double t);
Geometry interpolate(const Geometry& from, const Geometry& to, double k);

inline constexpr double PILL_WIDTH = 220;
inline constexpr double PILL_HEIGHT = 28;
inline constexpr double PILL_GAP = 6;
inline constexpr double PILL_REACH = 160;  // how far from the centre the top edge reveals it
inline constexpr double PILL_SLACK = 48;   // how far beyond its ends it stays
inline constexpr double PILL_KEEP = 82;    // how far below the usable top it stays

inline constexpr Shape PILL_SHAPE{PILL_WIDTH, PILL_HEIGHT, 0, 14};

// A 220 by 28 capsule centred on its screen, 6 points below the usable top.
Rect pill_frame(const Screen& screen);

enum class PillMove { Stay, Show, Hide };
// What one pointer position does to the pill.
PillMove pill_reveal(const Screen& screen, Point pointer, bool shown);

// The pill's rectangle for the popover, in the shell's coordinates: y is
// measured down from the top of the pill's screen.
Rect pill_click_rect(const Screen& screen);

// The pill's one line: "Pim", the left wing alone, or both wings.
std::string pill_line(const Text& idle);

// Where the popover sits in the open body: 12 points inside the body's sides
// and bottom and 4 points under the notch.
Rect dock_frame(const Geometry& open, double notch_height);

// "Pim: a, b, c" from the texts that are not empty; "Pim" when all are.
std::string accessible_name(const Text& text);

// One scroll gesture over the notch: the deltas add up until they pass 18
// points either way, which sends one Scroll input for the whole gesture. A
// pause of more than 300 ms, or the device's end of a gesture, starts anew.
// Positive deltas pull down (open), negative ones push up (close).
struct ScrollGesture {
    static constexpr double THRESHOLD = 18;
    static constexpr std::uint32_t PAUSE_MS = 300;
    double sum = 0;
    bool fired = false;
    bool any = false;
    std::uint32_t last_ms = 0;
    // The Scroll input's flag (true: close) when this event passes the threshold.
    std::optional<bool> feed(double delta, std::uint32_t time_ms, bool stop);
};

// The half of the notch under a dragged file: the left half files, the right
// half asks when asking is allowed.
inline DropSide drop_side_at(double x, double view_width, bool can_ask) {
    return x < view_width / 2 || !can_ask ? DropSide::File : DropSide::Ask;
}

// A label shows only with a positive width and some text.
inline bool label_shown(const std::string& text, const Rect& frame) { return frame.width > 0 && !text.empty(); }


}  // namespace tessel::notch
