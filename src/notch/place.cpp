/*
 * place derives everything in fixed stages: find the notched screen, pick the placement from the
 * home, keep the orb when nothing would show without a tray host, work out hiding, then decide the
 * orb message, the spot to draw and whether to report. The incoming memory is copied into the
 * decision and only changed fields are overwritten, so the caller keeps d.memory for the next
 * pass.
 */
#include "notch/place.hpp"

namespace tessel::notch {

PlaceDecision place(const PlaceFacts& f, const PlaceMemory& memory) {
    PlaceDecision d;
    d.memory = memory;
    // Only the first built-in notched screen counts.
    for (const Screen& s : f.screens)
        if (s.built_in && s.notch) {
            d.notched = s;
            break;
        }
    const bool found = d.notched.has_value();

    switch (f.prefs.home) {
        case Home::Orb: d.placement = Placement::Orb; break;
        case Home::MenuBar: d.placement = Placement::Nothing; break;
        case Home::Notch:
            // E.g. home Notch, no notched screen and no_notch Pill gives Pill, while no_notch
            // Nothing gives Nothing, which the next step may turn into the orb.
            d.placement = found                                  ? Placement::Notch
                          : f.prefs.no_notch == NoNotch::Pill    ? Placement::Pill
                          : f.prefs.no_notch == NoNotch::Orb     ? Placement::Orb
                                                                 : Placement::Nothing;
            break;
    }

    if (d.placement == Placement::Nothing && !f.tray_host) d.placement = Placement::Orb;

    bool mirrored = false;
    // With a notch, only that screen's mirroring matters; without one, any mirrored screen hides
    // the persona.
    if (found) {
        mirrored = d.notched->mirrored;
    } else {
        for (const Screen& s : f.screens) mirrored = mirrored || s.mirrored;
    }
    // A hide end equal to now no longer hides; only a later end does.
    d.hidden = (f.presentation & PRESENT_HIDES) != 0 || (f.hidden_until && *f.hidden_until > f.now) || mirrored;
    // Only the notch home vanishes while hidden: a hidden Orb home keeps an effective Orb.
    d.effective = f.prefs.home == Home::Notch && d.hidden ? Placement::Nothing : d.placement;

    const bool orb = d.effective == Placement::Orb;
    // set_orb stays empty unless forced, on the first pass, or on a change.
    if (f.force || !memory.orb || *memory.orb != orb) {
        d.set_orb = orb;
        d.memory.orb = orb;
    }

    // A hidden notch keeps its spot but renders nothing. A pill is placed only while it is also
    // effective, so hiding drops it and feed_hidden keeps its default true.
    if (d.placement == Placement::Notch && found) {
        d.spot = SpotKind::Notch;
        d.spot_screen = d.notched;
        d.feed_hidden = d.hidden;
        d.render = !d.hidden;
    } else if (d.placement == Placement::Pill && !f.screens.empty() && d.effective == Placement::Pill) {
        d.spot = SpotKind::Pill;
        d.spot_screen = f.screens.front();
        d.render = true;
    }

    // A tray host coming or going changes what Settings offers, even where the placement stays.
    if (!memory.reported || *memory.reported != d.placement || !memory.reported_notch ||
        *memory.reported_notch != found || !memory.reported_tray || *memory.reported_tray != f.tray_host) {
        // Any field still unset counts as a change, so the first pass always reports.
        d.home_changed = true;
        d.memory.reported = d.placement;
        d.memory.reported_notch = found;
        d.memory.reported_tray = f.tray_host;
    }
    return d;
}

}  // namespace tessel::notch
