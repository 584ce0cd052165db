/*
 * Places Pim's popover and orb windows through the WindowOps interface. work_area gives the usable
 * screen rectangle for a window, anchor positions the popover beside a target rectangle inside it,
 * and orb_position and snap_orb convert between the orb's saved edge-and-ratio spot and a screen
 * point. Toggles, tray clicks and shortcuts hand control to the notch when it is live, or docked
 * for closing, and otherwise show, place or hide the popover. A focus-loss time kept on the main
 * thread lets the next tray click or shortcut ignore the press that just hid the popover.
 */
#include "companion/placement.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessel::companion {
namespace {

// NaN becomes 0 and anything else is held to 0..1, so a damaged saved ratio still lands on the
// edge.
double clamp_ratio(double r) { return std::isnan(r) ? 0.0 : std::clamp(r, 0.0, 1.0); }

struct OrbRange {
    double min_x, max_x, min_y, max_y;
};
// Each maximum is floored at its minimum, so an area narrower than the orb plus both margins pins
// the orb at the margin.
OrbRange orb_range(const Rect& a) {
    const double min_x = a.x + MARGIN;
    const double min_y = a.y + MARGIN;
    return {min_x, std::max(a.x + a.width - ORB_SIZE - MARGIN, min_x), min_y,
            std::max(a.y + a.height - ORB_SIZE - MARGIN, min_y)};
}

// When the popover last lost focus while visible; main thread only.
std::optional<std::chrono::steady_clock::time_point> g_focus_lost_at;

// Whether a visible popover lost the focus within GRAB_WINDOW before `now`;
// the loss counts for one press or click only.
bool took_focus_just_now(std::chrono::steady_clock::time_point now) {
    // Taking and clearing the time means only the first press after a loss is swallowed; a time
    // later than now never counts.
    const auto lost = std::exchange(g_focus_lost_at, std::nullopt);
    return lost && now >= *lost && now - *lost <= GRAB_WINDOW;
}

void place_and_show_popover(WindowOps& ops, std::optional<Point> at) {
    if (at) ops.move(POPOVER, *at);
    ops.show(POPOVER);
    ops.focus(POPOVER);
}

}  // namespace

Rect work_area(const WindowOps& ops, std::string_view label) {
    // Falls back from the visible area to the monitor minus MENU_STRIP at the top, then to
    // FALLBACK_AREA.
    if (auto visible = ops.visible_area(label)) return *visible;
    if (auto m = ops.monitor(label)) return {m->x, m->y + MENU_STRIP, m->width, m->height - MENU_STRIP};
    return FALLBACK_AREA;
}

Point anchor(const Rect& a, const Rect& r) {
    const double lo = a.x + MARGIN;
    // hi is floored at a.x, not at lo, so a narrow area can leave hi below lo.
    const double hi = std::max(a.x + a.width - POPOVER_WIDTH - MARGIN, a.x);
    const double centred = r.x + r.width / 2 - POPOVER_WIDTH / 2;
    // Too narrow a work area leaves lo above hi: pin at the left margin.
    const double x = hi < lo ? lo : std::clamp(centred, lo, hi);
    const double below = r.y + r.height + GAP;
    const double above = r.y - GAP - POPOVER_HEIGHT;
    // The spot below is kept unless it overflows the bottom while the spot above fits; the clamp
    // then keeps the top inside the area.
    double y = (below + POPOVER_HEIGHT > a.y + a.height && above >= a.y) ? above : below;
    y = std::clamp(y, a.y, std::max(a.y + a.height - POPOVER_HEIGHT, a.y));
    return {x, y};
}

void toggle_popover(WindowOps& ops, const NotchLink& notch) {
    // A live notch takes the toggle entirely and the popover window is left untouched.
    if (notch.live && notch.live()) {
        if (notch.toggle) notch.toggle();
        return;
    }
    if (!ops.exists(POPOVER)) return;
    if (ops.is_visible(POPOVER)) {
        ops.hide(POPOVER);
        return;
    }
    std::optional<Point> at;
    if (ops.exists(ORB) && ops.is_visible(ORB)) {
        if (auto orb = ops.position(ORB)) at = anchor(work_area(ops, ORB), {orb->x, orb->y, ORB_SIZE, ORB_SIZE});
    } else {
        const Rect a = work_area(ops, POPOVER);
        // Without a visible orb, the target is a zero-size point MARGIN in from the area's top
        // right corner.
        at = anchor(a, {a.x + a.width - MARGIN, a.y, 0, 0});
    }
    place_and_show_popover(ops, at);
}

void popover_under(WindowOps& ops, const Rect& pill) {
    if (!ops.exists(POPOVER)) return;
    if (ops.is_visible(POPOVER)) {
        ops.hide(POPOVER);
        return;
    }
    place_and_show_popover(ops, anchor(work_area(ops, POPOVER), pill));
}

void popover_at_tray(WindowOps& ops, const NotchLink& notch, Point at, double item_height) {
    if (notch.live && notch.live()) {
        if (notch.toggle) notch.toggle();
        return;
    }
    if (!ops.exists(POPOVER)) return;
    if (ops.is_visible(POPOVER)) {
        ops.hide(POPOVER);
        return;
    }
    // Under the item as on a menu bar; a tray at the foot of the screen has
    // it open above the whole item, which stays free for the next click.
    const double h = std::max(item_height, 0.0);
    // The target spans the item's height above at, which on_tray_icon passes as the item's bottom
    // edge.
    place_and_show_popover(ops, anchor(work_area(ops, POPOVER), {at.x, at.y - h, 0, h}));
}

void on_tray_icon(WindowOps& ops, const NotchLink& notch, const platform::TrayIconEvent& event,
                  std::chrono::steady_clock::time_point now) {
    // Only a left-button release acts; presses and other buttons are ignored.
    if (event.button != platform::TrayButton::left || event.kind != platform::TrayClick::release) return;
    platform::TrayRect r = event.rect;
    if (r.in_pixels) {
        double scale = ops.scale_factor(POPOVER).value_or(1.0);
        // A missing, zero, negative or NaN scale is treated as 1.
        if (!(scale > 0)) scale = 1.0;
        r = {r.x / scale, r.y / scale, r.width / scale, r.height / scale, false};
    }
    // A panel that takes the focus on the press has already hidden the
    // popover through the focus-lost rule: this click closed it.
    if (took_focus_just_now(now)) return;
    popover_at_tray(ops, notch, {r.x, r.y + r.height}, r.height);
}

void close_popover(WindowOps& ops, const NotchLink& notch) {
    // A docked notch closes its body instead of the popover being hidden.
    if (notch.docked && notch.docked()) {
        if (notch.body_closed) notch.body_closed(true);
        return;
    }
    ops.hide(POPOVER);
}

void popover_focus_lost(WindowOps& ops, const NotchLink& notch, std::chrono::steady_clock::time_point now) {
    // The time is recorded only when the popover was shown, so a loss on a hidden one cannot
    // swallow the next click.
    if (ops.exists(POPOVER) && ops.is_visible(POPOVER)) g_focus_lost_at = now;
    if (notch.docked && notch.docked()) {
        // body_closed gets false here but true from close_popover.
        if (notch.body_closed) notch.body_closed(false);
        return;
    }
    ops.hide(POPOVER);
}

void shortcut_pressed(WindowOps& ops, const NotchLink& notch, std::chrono::steady_clock::time_point now) {
    if (took_focus_just_now(now)) return;
    toggle_popover(ops, notch);
}

void show_main(WindowOps& ops) {
    if (!ops.exists(MAIN)) return;
    ops.show(MAIN);
    ops.unminimize(MAIN);
    ops.focus(MAIN);
}

Point orb_position(const Rect& area, const OrbSpot& spot) {
    const OrbRange g = orb_range(area);
    const double r = clamp_ratio(spot.ratio);
    switch (spot.edge) {
        case OrbEdge::Top: return {g.min_x + r * (g.max_x - g.min_x), g.min_y};
        case OrbEdge::Left: return {g.min_x, g.min_y + r * (g.max_y - g.min_y)};
        case OrbEdge::Right: return {g.max_x, g.min_y + r * (g.max_y - g.min_y)};
    }
    // An edge outside the three cases ends at the top right corner.
    return {g.max_x, g.min_y};
}

Snap snap_orb(const Rect& a, Point orb) {
    const OrbRange g = orb_range(a);
    const double cx = orb.x + ORB_SIZE / 2;
    const double cy = orb.y + ORB_SIZE / 2;
    const double top = std::max(cy - a.y, 0.0);
    const double left = std::max(cx - a.x, 0.0);
    const double right = std::max(a.x + a.width - cx, 0.0);
    Snap snap;
    // Only top, left and right are measured, so the orb never snaps to the bottom; ties go to the
    // top, then the left. Example: an area at 0 and 1000 wide with the centre at (100, 400) gives
    // top 400, left 100, right 900, so the left edge.
    if (top <= left && top <= right) {
        const double x = std::clamp(orb.x, g.min_x, g.max_x);
        snap.position = {x, g.min_y};
        // An empty range gives ratio 0 instead of dividing by zero.
        snap.spot = {OrbEdge::Top, g.max_x - g.min_x <= 0 ? 0.0 : (x - g.min_x) / (g.max_x - g.min_x)};
    } else {
        const bool to_left = left <= right;
        const double y = std::clamp(orb.y, g.min_y, g.max_y);
        snap.position = {to_left ? g.min_x : g.max_x, y};
        snap.spot = {to_left ? OrbEdge::Left : OrbEdge::Right,
                     g.max_y - g.min_y <= 0 ? 0.0 : (y - g.min_y) / (g.max_y - g.min_y)};
    }
    return snap;
}

void apply_orb_enabled(WindowOps& ops, bool on, const std::optional<std::filesystem::path>& app_data) {
    if (!ops.exists(ORB)) return;
    if (!on) {
        ops.hide(ORB);
        return;
    }
    const Rect a = work_area(ops, ORB);
    // The saved spot is placed within the current work area, so it follows a change of screen
    // size.
    ops.move(ORB, orb_position(a, load_state(app_data).spot));
    ops.show(ORB);
}

void orb_drag(WindowOps& ops, double dx, double dy) {
    auto at = ops.position(ORB);
    if (!at) return;
    // Dragging moves freely; snapping and saving wait for orb_drop.
    ops.move(ORB, {at->x + dx, at->y + dy});
}

void orb_drop(WindowOps& ops, const std::optional<std::filesystem::path>& app_data) {
    auto at = ops.position(ORB);
    if (!at) return;
    const Snap snap = snap_orb(work_area(ops, ORB), *at);
    // The orb moves even when the saved record cannot be read; only the save is skipped.
    ops.move(ORB, snap.position);
    LoadedState loaded = read_state(app_data);
    // A record that exists but cannot be read is left as it is.
    if (!loaded.may_save()) return;
    loaded.state.spot = snap.spot;
    save_state(app_data, loaded.state);
}

}  // namespace tessel::companion
