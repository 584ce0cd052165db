/*
 * Implements the notch panel's geometry as pure functions, apart from `ScrollGesture`, which keeps
 * state across `feed` calls. `detect_notch` and `simulated_top_edge` give the placement pass a
 * notch rectangle. `shape_for` gives each look a body, `notch_geometry` places it on the screen,
 * and `interpolate` with `spring` or `fade_alpha` progress morphs between two such geometries. The
 * pill functions place the capsule, decide from each pointer position whether it shows, and map it
 * into the shell's top-down coordinates.
 */
#include "notch/geometry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tessel::notch {

std::optional<Rect> detect_notch(const Rect& frame, const TopEdge& e) {
    // Both side areas must be positive and the inset must lie in (0, 60]; otherwise there is no
    // notch.
    if (!(e.left_area > 0 && e.right_area > 0 && e.top_inset > 0 && e.top_inset <= NOTCH_MAX_INSET)) return std::nullopt;
    const double width = frame.width - e.left_area - e.right_area;
    if (width < NOTCH_MIN_WIDTH || width > NOTCH_MAX_WIDTH) return std::nullopt;
    // The notch lies between the two side areas and hangs from the frame's top edge, since y grows
    // upwards. For example, a frame 1512 wide with side areas of 656 each gives a notch 200 wide
    // at x + 656.
    return Rect{frame.x + e.left_area, frame.y + frame.height - e.top_inset, width, e.top_inset};
}

std::optional<NotchSize> parse_notch_size(std::string_view text) {
    // The text splits at the first 'x', so in "200x32x5" the second part "32x5" fails the
    // full-length check below.
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view part) -> std::optional<double> {
        double value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Each part must be parsed in full, be non-empty, be greater than 0 (which also rejects
        // NaN) and be at most 10000. So "200x" and "x32" both fail.
        if (ec != std::errc() || end != part.data() + part.size() || part.empty() || !(value > 0) || value > 10000)
            return std::nullopt;
        return value;
    };
    const auto w = number(text.substr(0, x));
    const auto h = number(text.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return NotchSize{*w, *h};
}

TopEdge simulated_top_edge(const Rect& frame, const NotchSize& notch) {
    // The sides are floored at 0, so a notch wider than the frame leaves no side areas and
    // `detect_notch` rejects it. For example, a frame of 1512 and a notch of 200 give 656 on each
    // side, and detection recovers the width of 200.
    const double side = std::max((frame.width - notch.width) / 2, 0.0);
    return {notch.height, side, side};
}

std::optional<bool> ScrollGesture::feed(double delta, std::uint32_t time_ms, bool stop) {
    // The sum restarts on the first event, or when more than `PAUSE_MS` has passed since the last
    // event.
    if (!any || time_ms - last_ms > PAUSE_MS) {
        sum = 0;
        fired = false;
    }
    any = true;
    last_ms = time_ms;
    sum += delta;
    std::optional<bool> out;
    // The gesture fires at most once until the next reset. For example, deltas of 10 and then 10
    // give a sum of 20, which fires false (open) on the second event, and later deltas return
    // nothing.
    if (!fired && (sum >= THRESHOLD || sum <= -THRESHOLD)) {
        fired = true;
        out = sum <= -THRESHOLD;
    }
    // The reset happens after the threshold check, so the gesture's final event can still fire.
    if (stop) {
        sum = 0;
        fired = false;
        any = false;
    }
    return out;
}

Shape shape_for(const Look& look, double w, double h, double screen_height) {
    switch (look.kind) {
        case LookKind::Idle:
            // The Idle body widens with the look's mark: the notch width, plus 44 for mark 1, or
            // plus 184 for mark 2.
            if (look.mark == 1) return {w + 44, h, 6, 11};
            if (look.mark == 2) return {w + 184, h, 6, 12};
            return {w, h, 6, 10};
        case LookKind::Said: return {std::max(w + 184, 380.0), h + 30, 8, 18};
        case LookKind::Peek:
        case LookKind::Drag: return {std::max(w + 184, 420.0), h + 72, 10, 22};
        // Open is 640 wide, with a height of 60% of the screen capped at 440 but never under the
        // notch height plus 160. For example, a screen of 982 and a notch of 32 give min(589.2,
        // 440) = 440.
        case LookKind::Open: return {640, std::max(std::min(0.6 * screen_height, 440.0), h + 160), 14, 26};
        case LookKind::Pill: return PILL_SHAPE;
    }
    // This line is reached only for a `kind` outside the listed enumerators.
    return {w, h, 6, 10};
}

Geometry notch_geometry(const Look& look, const Rect& notch, const Rect& screen) {
    Shape shape = shape_for(look, notch.width, notch.height, screen.height);
    // The body cap excludes the shoulders; `outer` adds them back for the frame.
    shape.width = std::min(shape.width, std::max(screen.width - 48, notch.width));
    const double outer = shape.width + 2 * shape.shoulder;
    // The upper bound is floored at `screen.x`, so `std::clamp` never gets a low bound above its
    // high bound when the panel is wider than the screen. For example, a notch at x 656 and 200
    // wide with a Said body of 384 and shoulder 8 gives outer 400 and x = 756 − 200 = 556.
    const double x = std::clamp(notch.x + notch.width / 2 - outer / 2, screen.x,
                                std::max(screen.x + screen.width - outer, screen.x));
    return {{x, screen.y + screen.height - shape.height, outer, shape.height}, shape};
}

double spring(double t) {
    if (t <= 0) return 0;
    // The response is 1 − (1 + 22t)·e^(−22t), which starts at 0 with no overshoot. At
    // `SPRING_SECONDS` (0.34) it is about 0.995, close enough to finish the morph.
    return std::clamp(1 - (1 + 22 * t) * std::exp(-22 * t), 0.0, 1.0);
}

// Opacity rises linearly from 0 to 1 over 0.15 seconds, then stays at 1.
double fade_alpha(double t) { return std::clamp(t / FADE_SECONDS, 0.0, 1.0); }

Geometry interpolate(const Geometry& a, const Geometry& b, double k) {
    // `k` is not clamped: 0 gives `from` exactly, 1 gives `to`, and values outside that range
    // extrapolate.
    auto mix = [k](double from, double to) { return from + (to - from) * k; };
    return {{mix(a.frame.x, b.frame.x), mix(a.frame.y, b.frame.y), mix(a.frame.width, b.frame.width),
             mix(a.frame.height, b.frame.height)},
            {mix(a.shape.width, b.shape.width), mix(a.shape.height, b.shape.height),
             mix(a.shape.shoulder, b.shape.shoulder), mix(a.shape.radius, b.shape.radius)}};
}

Rect pill_frame(const Screen& s) {
    // The pill is centred on the full frame but hangs under the visible top, so it clears any top
    // panels.
    return {s.frame.x + s.frame.width / 2 - PILL_WIDTH / 2, s.visible.y + s.visible.height - PILL_HEIGHT - PILL_GAP,
            PILL_WIDTH, PILL_HEIGHT};
}

PillMove pill_reveal(const Screen& s, Point p, bool shown) {
    const double top = s.frame.y + s.frame.height;
    const double centre = s.frame.x + s.frame.width / 2;
    const double left = centre - PILL_WIDTH / 2;
    const double right = left + PILL_WIDTH;
    // The reveal needs all of these: the pointer within 6 points of the frame's top, within 160
    // points of the centre, inside the frame horizontally and vertically, and the pill not already
    // shown.
    const bool trigger = p.y >= top - PILL_GAP && std::abs(p.x - centre) <= PILL_REACH && s.frame.x <= p.x &&
                         p.x <= s.frame.x + s.frame.width && s.frame.y <= p.y - 1 && p.y - 1 <= top && !shown;
    // The keep zone has no right limit here; a pointer past the pill's right end plus 48 is caught
    // below.
    const bool keep = p.y >= s.visible.y + s.visible.height - PILL_KEEP && p.x >= left - PILL_SLACK && p.y <= top;
    if (trigger) return PillMove::Show;
    // For example, with the centre at 756 the right end is 866, so a shown pill at x 1100 near the
    // top hides, since 1100 > 914.
    if (keep) return shown && p.x > right + PILL_SLACK ? PillMove::Hide : PillMove::Stay;
    return shown ? PillMove::Hide : PillMove::Stay;
}

Rect pill_click_rect(const Screen& s) {
    const double top = s.frame.y + s.frame.height;
    const double left = s.frame.x + s.frame.width / 2 - PILL_WIDTH / 2;
    // Flips y to top-down: the distance from the frame's top to the pill's top edge. For example,
    // a frame top of 982 and a visible top of 957 give 982 − 951 = 31.
    return {left, top - (s.visible.y + s.visible.height - PILL_GAP), PILL_WIDTH, PILL_HEIGHT};
}

std::string pill_line(const Text& idle) {
    if (idle.wing_left.empty()) return "Pim";
    if (idle.wing_right.empty()) return idle.wing_left;
    return idle.wing_left + " · " + idle.wing_right;
}

Rect dock_frame(const Geometry& open, double notch_height) {
    const Rect& f = open.frame;
    // The box sits 12 points past the shoulder, 12 points above the bottom and 24 points narrower
    // than the body. The height loses the notch plus 16 (12 below, 4 under the notch), and both
    // sizes are floored at 0.
    return {f.x + open.shape.shoulder + 12, f.y + 12, std::max(open.shape.width - 24, 0.0),
            std::max(f.height - notch_height - 16, 0.0)};
}

std::string accessible_name(const Text& t) {
    std::string joined;
    // The texts are joined in the order left wing, right wing, title, detail, and empty ones are
    // skipped.
    for (const std::string* s : {&t.wing_left, &t.wing_right, &t.title, &t.detail}) {
        if (s->empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += *s;
    }
    return joined.empty() ? "Pim" : "Pim: " + joined;
}

}  // namespace tessel::notch
