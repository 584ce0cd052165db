#pragma once
// The placement pass as a decision: from the preferences, the screens, the
// system's presentation, the hide-for-an-hour end, the clock and what was
// reported last, where the persona goes and what the panel must do about it.
#include <cstdint>
#include <optional>
#include <vector>

#include "notch/geometry.hpp"
#include "notch/shared.hpp"

namespace tessel::notch {

// Presentation flags that keep the persona out of the way. Linux knows only
// full screen; the others stay for a platform that reports them.
inline constexpr std::uint64_t PRESENT_HIDE_MENU_BAR = 8;
inline constexpr std::uint64_t PRESENT_NO_PROCESS_SWITCHING = 32;
inline constexpr std::uint64_t PRESENT_NO_FORCE_QUIT = 64;
inline constexpr std::uint64_t PRESENT_NO_SESSION_TERMINATION = 128;
inline constexpr std::uint64_t PRESENT_NO_HIDING = 256;
inline constexpr std::uint64_t PRESENT_FULL_SCREEN = 1024;
inline constexpr std::uint64_t PRESENT_HIDES = 0x5E8;

// What the panel remembers between passes.
struct PlaceMemory {
    std::optional<Placement> reported;
    std::optional<bool> reported_notch;
    std::optional<bool> orb;  // the last orb decision sent
    std::optional<bool> reported_tray;
    bool operator==(const PlaceMemory&) const = default;
};

struct PlaceFacts {
    PersonaPrefs prefs;
    std::vector<Screen> screens;
    std::uint64_t presentation = 0;
    std::optional<std::int64_t> hidden_until;
    std::int64_t now = 0;
    bool force = false;
    // Whether the desktop shows tray items. Without one, a home that would
    // put nothing on screen keeps the orb: Pim stays reachable by a click.
    bool tray_host = true;
};

enum class SpotKind { None, Notch, Pill };

struct PlaceDecision {
    Placement placement = Placement::Nothing;  // P: what the persona's status reports
    Placement effective = Placement::Nothing;  // E: what is on screen now
    std::optional<Screen> notched;             // N: the first built-in screen with a notch
    bool hidden = false;
    std::optional<bool> set_orb;  // send the orb decision
    SpotKind spot = SpotKind::None;
    std::optional<Screen> spot_screen;  // the notch's screen, or the pill's (the primary)
    bool feed_hidden = true;            // the value of the input Hidden for the machine
    bool render = false;                // render at once (else the panel is hidden)
    bool home_changed = false;          // tell the workspace
    PlaceMemory memory;                 // what to remember afterwards
};

PlaceDecision place(const PlaceFacts& facts, const PlaceMemory& memory);

}  // namespace tessel::notch
