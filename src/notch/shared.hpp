#pragma once
// The one process-wide record where the notch's threads meet: the published
// snapshot, Pim's waiting line, held files and the flags the panel and the
// commands read. One mutex guards it; nothing holds it across a window, file or
// state-machine call. Geometry, windows and timers stay with the panel.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notch/content.hpp"
#include "notch/machine.hpp"
#include "notch/texts.hpp"

namespace tessel::notch {

// Where the persona lives.
enum class Home { Notch, Orb, MenuBar };
// What is on screen for the persona.
enum class Placement { Notch, Pill, Orb, Nothing };
// What a screen without a notch shows when the home is the notch.
enum class NoNotch { Nothing, Pill, Orb };

// "notch", "orb", "menubar"; "notch", "pill", "orb", "nothing".
std::string_view to_string(Home home);
std::string_view to_string(Placement placement);

// The state machine's two preferences.
struct Prefs {
    bool hover = true;  // peek when the pointer rests on the notch
    bool sneak = true;  // let lines from Pim show in the closed notch
    bool operator==(const Prefs&) const = default;
};

struct PersonaPrefs {
    Home home = Home::Orb;
    NoNotch no_notch = NoNotch::Orb;
    Prefs prefs;
    bool operator==(const PersonaPrefs&) const = default;
};

// The persona settings as the settings reader hands them over: already
// trimmed and unquoted, defaults filled in.
struct PrefSettings {
    std::string pim_home = "auto";
    std::string pim_no_notch = "orb";
    std::string pim_peek = "hover";
    std::string pim_sneak = "on";
    std::string floating_orb = "on";
};

// first_home: the home recorded at the first start ("pim.json"), which the
// "auto" setting falls back to while the floating orb is switched on.
// Comparisons are exact and case-sensitive.
PersonaPrefs read_prefs_from(const PrefSettings& settings, Home first_home);

// The same from the settings as they stand on disk now ("settings.json", read
// afresh on every call). The caller passes the first home from "pim.json"
// (notch when it names "notch", orb otherwise).
PersonaPrefs read_prefs(Home first_home);

struct HeldFile {
    std::string name;  // cleaned file name
    std::filesystem::path path;
    bool operator==(const HeldFile&) const = default;
};

struct Rendered {
    Look look;
    Text text;
    bool operator==(const Rendered&) const = default;
};

inline constexpr std::int64_t HIDE_FOR_MS = 3'600'000;

struct Shared {
    std::optional<std::int64_t> hidden_until;  // end of "Hide Pim for an hour"
    NotchContent content;                       // last published snapshot, cleaned
    std::optional<std::string> pending_line;    // last line from Pim, not yet seen
    std::optional<std::string> shown_line;      // the line a peek shows as "New: {}"
    // token -> file held for the assistant, oldest first (at most four)
    std::vector<std::pair<std::string, HeldFile>> held;
    // token -> file whose bytes the workspace took, oldest first (at most
    // sixteen), until its question goes out or the workspace gives it back
    std::vector<std::pair<std::string, HeldFile>> taken;
    bool hover = true;
    bool sneak = true;
    bool unseen = false;
    bool notch_exists = false;
    bool docked = false;
    bool live = false;
    bool orb_fallback = false;
    // Whether a tray host shows the tray item; the watcher of the desktop keeps it.
    bool tray_host = true;
    bool tray_status_notifier = false;  // a StatusNotifierWatcher is on the session bus
    bool tray_xembed = false;           // an XEmbed tray holds the icon
    std::optional<DropSide> drag_side;
    std::optional<Placement> placement;

    std::optional<std::string> unit_for_filing() const { return content.unit; }
    // What the notch draws for the phase; none while hidden. A shown line
    // survives only as long as the peek that shows it.
    std::optional<Rendered> render(const Phase& phase, std::int64_t now);
    // Stores the placement pass's findings; returns the end of a hide that is
    // still running, and forgets one that has passed.
    std::optional<std::int64_t> apply_placement(const Prefs& prefs, bool notch_found, Placement placement,
                                                std::int64_t now);
    std::pair<bool, bool> step_flags() const { return {hover, sneak}; }
    std::pair<NotchContent, bool> pill_content() const { return {content, unseen}; }
    // Returns whether the popover was docked, and clears it.
    bool close_body();
    void open_body() { docked = true; }
    bool hide_expired(std::int64_t now) const { return hidden_until && *hidden_until <= now; }
    void give_up_notch() { orb_fallback = true; }
    void publish_live(bool flag) { live = flag; }
    void hide_for_an_hour(std::int64_t now);
    // The waiting line, if any, becomes the shown line; the unseen mark clears.
    void see();
};

namespace detail {
std::mutex& shared_mutex();
std::optional<Shared>& shared_slot();
}  // namespace detail

// Runs one operation on the process-wide record under its lock, creating the
// record with its defaults on first use. Never call into windows, files or the
// state machine from inside the operation.
template <class F>
decltype(auto) with_shared(F&& op) {
    std::lock_guard lock(detail::shared_mutex());
    auto& slot = detail::shared_slot();
    if (!slot) slot.emplace();
    return std::forward<F>(op)(*slot);
}

// Whether dropped files may be handed to the assistant (the published "ask").
bool can_ask();

// The system clock in milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_ms();

}  // namespace tessel::notch
