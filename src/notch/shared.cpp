/*
 * Names the enums, turns raw setting strings into PersonaPrefs, implements the Shared operations
 * and keeps the process-wide record and its mutex as function-local statics reached through
 * with_shared. No Shared method locks on its own; each runs inside with_shared, which holds the
 * lock. Unrecognised setting strings fall to fixed defaults rather than failing.
 */
#include "notch/shared.hpp"

#include <chrono>

#include "settings/settings.hpp"

namespace tessel::notch {

std::string_view to_string(Home home) {
    switch (home) {
        case Home::Notch: return "notch";
        case Home::Orb: return "orb";
        case Home::MenuBar: return "menubar";
    }
    // Reached only for a value outside the enum.
    return "orb";
}

std::string_view to_string(Placement placement) {
    switch (placement) {
        case Placement::Notch: return "notch";
        case Placement::Pill: return "pill";
        case Placement::Orb: return "orb";
        case Placement::Nothing: return "nothing";
    }
    return "nothing";
}

PersonaPrefs read_prefs_from(const PrefSettings& s, Home first_home) {
    PersonaPrefs p;
    // Any other value, "auto" included, takes first_home while floating_orb is exactly "on" and
    // MenuBar otherwise: e.g. "auto" with first_home Notch gives Notch, or MenuBar when
    // floating_orb is "off".
    if (s.pim_home == "notch")
        p.home = Home::Notch;
    else if (s.pim_home == "orb")
        p.home = Home::Orb;
    else if (s.pim_home == "menubar")
        p.home = Home::MenuBar;
    else
        p.home = s.floating_orb == "on" ? first_home : Home::MenuBar;
    // Every value except "nothing" and "pill" gives Orb.
    p.no_notch = s.pim_no_notch == "nothing" ? NoNotch::Nothing
                 : s.pim_no_notch == "pill"  ? NoNotch::Pill
                                             : NoNotch::Orb;
    // Hover stays on for anything but "click"; sneak needs exactly "on".
    p.prefs.hover = s.pim_peek != "click";
    p.prefs.sneak = s.pim_sneak == "on";
    return p;
}

PersonaPrefs read_prefs(Home first_home) {
    const settings::Settings s = settings::load();
    // Only these five fields are carried over, read from a fresh load each call.
    return read_prefs_from(PrefSettings{s.pim_home, s.pim_no_notch, s.pim_peek, s.pim_sneak, s.floating_orb},
                           first_home);
}

std::optional<Rendered> Shared::render(const Phase& phase, std::int64_t now) {
    // Cleared before the Hidden return too, so a line shown in one peek never returns in a later
    // one.
    if (phase.kind != PhaseKind::Peek) shown_line.reset();
    if (phase.kind == PhaseKind::Hidden) return std::nullopt;
    return Rendered{look_for(phase, content, now, unseen), text_for(phase, content, now, unseen, shown_line)};
}

std::optional<std::int64_t> Shared::apply_placement(const Prefs& prefs, bool notch_found, Placement new_placement,
                                                    std::int64_t now) {
    hover = prefs.hover;
    sneak = prefs.sneak;
    notch_exists = notch_found;
    placement = new_placement;
    // An end equal to now counts as passed, matching place(), which hides only while the end lies
    // later.
    if (hidden_until && *hidden_until <= now) hidden_until.reset();
    return hidden_until;
}

bool Shared::close_body() {
    const bool was = docked;
    docked = false;
    return was;
}

// The end lies HIDE_FOR_MS after now, computed through add_sat.
void Shared::hide_for_an_hour(std::int64_t now) { hidden_until = add_sat(now, HIDE_FOR_MS); }

void Shared::see() {
    unseen = false;
    // With no waiting line, the line already shown stays.
    if (pending_line) {
        shown_line = std::move(*pending_line);
        pending_line.reset();
    }
}

namespace detail {

// Function-local statics are created on first call, thread-safely by the language, so no static
// initialisation order matters.
std::mutex& shared_mutex() {
    static std::mutex m;
    return m;
}

std::optional<Shared>& shared_slot() {
    // Stays empty until with_shared first emplaces a record.
    static std::optional<Shared> slot;
    return slot;
}

}  // namespace detail

bool can_ask() {
    return with_shared([](Shared& s) { return s.content.ask; });
}

std::int64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // Clamps clocks set before the epoch to 0.
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace tessel::notch
