#pragma once
// Where the persona's two small windows go: the orb, dragged and snapped to a
// screen edge, and the popover, placed next to the orb, the menu-bar item or
// the top right of the screen. Pure placement plus a narrow window interface,
// so it is tested without a display; the application runs it on the main
// thread against the shell.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "companion/state.hpp"
#include "platform/tray.hpp"

namespace tessel::companion {

inline constexpr const char* MAIN = "main";
inline constexpr const char* ORB = "pim-orb";
inline constexpr const char* POPOVER = "pim-popover";

inline constexpr double ORB_SIZE = 72;
inline constexpr double POPOVER_WIDTH = 360;
inline constexpr double POPOVER_HEIGHT = 520;
inline constexpr double MARGIN = 12;
inline constexpr double GAP = 8;
inline constexpr double MENU_STRIP = 25;

// Logical points, origin at the top left of the primary screen, y downwards.
struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

inline constexpr Rect FALLBACK_AREA{0, 25, 1440, 875};

// The window operations placement needs, by label. A window that does not
// exist turns every operation into nothing; reads answer none.
class WindowOps {
public:
    virtual ~WindowOps() = default;
    virtual bool exists(std::string_view label) const = 0;
    virtual bool is_visible(std::string_view label) const = 0;
    // The window's outer position in logical points.
    virtual std::optional<Point> position(std::string_view label) const = 0;
    virtual void move(std::string_view label, Point to) = 0;
    virtual void show(std::string_view label) = 0;
    virtual void hide(std::string_view label) = 0;
    virtual void unminimize(std::string_view label) = 0;
    virtual void focus(std::string_view label) = 0;
    virtual std::optional<double> scale_factor(std::string_view label) const = 0;
    // The screen the window is on (else the primary one): its whole rectangle,
    // and the part of it that windows may use (without panels and docks).
    virtual std::optional<Rect> monitor(std::string_view label) const = 0;
    virtual std::optional<Rect> visible_area(std::string_view label) const = 0;
};

// The work area of a window's screen: the screen's usable part, else the
// screen less a menu strip at the top, else a laptop-sized default.
Rect work_area(const WindowOps& ops, std::string_view label);

// The popover's position next to an anchor rectangle: centred under it, above
// it when there is no room below, always inside the work area. A work area
// narrower than the popover and its margins pins it at the left margin.
Point anchor(const Rect& area, const Rect& anchor_rect);

// The notch's side of a toggle: whether it is live, and its toggle request.
struct NotchLink {
    std::function<bool()> live;
    std::function<bool()> docked;
    std::function<void()> toggle;
    std::function<void(bool explicit_close)> body_closed;
};

// The global shortcut, the orb's click and "pim_popover_toggle".
void toggle_popover(WindowOps& ops, const NotchLink& notch);
// A click on the menu-bar item, with the point under the item (its left edge,
// its bottom edge) in points, and the item's height when it is known.
void popover_at_tray(WindowOps& ops, const NotchLink& notch, Point at, double item_height = 0);
// The menu-bar item's icon events: a left click, when it is let go, opens the
// popover under the item; everything else is ignored. A click whose press
// took the focus from the visible popover (see shortcut_pressed) has closed it.
void on_tray_icon(WindowOps& ops, const NotchLink& notch, const platform::TrayIconEvent& event,
                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// A click on the notch's pill: the popover opens under the pill's rectangle,
// or closes when it is already showing (it then stays where it is).
void popover_under(WindowOps& ops, const Rect& pill);
// "pim_popover_close": closes the docked body, or hides the popover.
void close_popover(WindowOps& ops, const NotchLink& notch);
// "pim-popover" lost focus. A visible popover's loss is remembered for the
// global shortcut (see shortcut_pressed).
void popover_focus_lost(WindowOps& ops, const NotchLink& notch,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// How soon after the popover lost focus a press of the global shortcut counts
// as the press that took it. X delivers the two together, one main-loop turn
// apart; a person cannot click elsewhere and press the keys within it.
inline constexpr std::chrono::milliseconds GRAB_WINDOW{250};

// The global shortcut was pressed. Its key grab takes the focus from whatever
// window has it before the press itself arrives, so a visible popover has just
// been hidden by the focus-lost rule: that press has already closed it and
// does nothing more. Any other press toggles, as toggle_popover does.
void shortcut_pressed(WindowOps& ops, const NotchLink& notch,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Shows, unminimises and focuses "main".
void show_main(WindowOps& ops);

// Where a remembered spot puts the orb in a work area.
Point orb_position(const Rect& area, const OrbSpot& spot);
// Where a dropped orb snaps to and the spot that remembers it.
struct Snap {
    Point position;
    OrbSpot spot;
    bool operator==(const Snap&) const = default;
};
Snap snap_orb(const Rect& area, Point orb);

// Shows the orb at its remembered spot, or hides it.
void apply_orb_enabled(WindowOps& ops, bool on, const std::optional<std::filesystem::path>& app_data);
// "pim_orb_drag": moves the orb by (dx, dy) points.
void orb_drag(WindowOps& ops, double dx, double dy);
// "pim_orb_drop": snaps the orb to the nearest edge and remembers the spot.
void orb_drop(WindowOps& ops, const std::optional<std::filesystem::path>& app_data);

}  // namespace tessel::companion
