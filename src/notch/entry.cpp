/*
 * Connects the rest of the application to the notch. `status_from` turns gathered facts into the
 * reported `NotchStatus`. `status` gathers those facts from the companion state, the preferences,
 * the shared record and the settings, and `to_json` writes the status out. The installed `Panel`
 * sits in a mutex-guarded shared pointer. Each request posts a lambda to the main thread, and that
 * lambda looks the panel up only when it runs, so a panel replaced or removed in between gets or
 * drops the request. `said` and `tray_host_seen` update the shared record through `with_shared`
 * before they post.
 */
#include "notch/entry.hpp"

#include <mutex>
#include <tuple>
#include <utility>

#include "companion/state.hpp"
#include "core/main_thread.hpp"
#include "notch/text.hpp"
#include "settings/settings.hpp"

namespace tessel::notch {
namespace {

// Guards `g_panel`. `panel()` returns a copy of the pointer, so a panel stays alive for a posted
// op even if `set_panel` replaces it meanwhile.
std::mutex g_panel_mutex;
std::shared_ptr<Panel> g_panel;

// Runs op with the panel on the main thread; nothing when none is installed
// by the time it runs.
template <class Op>
void post_to_panel(Op op) {
    // `op` is moved into the posted lambda, and `panel()` is called when the lambda runs on the
    // main thread, not at posting time.
    main_thread::post([op = std::move(op)]() mutable {
        if (auto p = panel()) op(*p);
    });
}

}  // namespace

NotchStatus status_from(const StatusFacts& f) {
    NotchStatus s;
    s.home = f.prefs.home;
    // With home Notch but no notch, `no_notch` picks the fallback. For example, Pill gives Pill,
    // and any value other than Pill or Orb gives Nothing, which the tray rule below may still turn
    // into Orb.
    switch (f.prefs.home) {
        case Home::Orb: s.placement = Placement::Orb; break;
        case Home::MenuBar: s.placement = Placement::Nothing; break;
        case Home::Notch:
            if (f.notch_exists)
                s.placement = Placement::Notch;
            else
                s.placement = f.prefs.no_notch == NoNotch::Pill  ? Placement::Pill
                              : f.prefs.no_notch == NoNotch::Orb ? Placement::Orb
                                                                 : Placement::Nothing;
            break;
    }
    // Nothing on screen and no tray to click: the orb stays, as the placement pass keeps it.
    if (s.placement == Placement::Nothing && !f.tray_host) s.placement = Placement::Orb;
    s.tray = f.tray_host;
    s.notch = f.notch_exists;
    // Only these three strings count as a choice already made; any other value of `pimHome` leaves
    // the choice open.
    const bool chosen = f.pim_home_setting == "orb" || f.pim_home_setting == "notch" || f.pim_home_setting == "menubar";
    // The offer shows only when all four hold: home is Orb, the offer is open, a notch exists, and
    // no choice has been made.
    s.offer = f.prefs.home == Home::Orb && f.offer_open && f.notch_exists && !chosen;
    s.docked = f.docked;
    return s;
}

NotchStatus status(const std::optional<std::filesystem::path>& app_data) {
    const companion::PimState state = companion::load_state(app_data);
    // Only a stored home of exactly "notch" gives Notch; an absent or different value gives Orb as
    // the home passed to `read_prefs`.
    const Home first = state.home == std::optional<std::string>("notch") ? Home::Notch : Home::Orb;
    StatusFacts facts;
    facts.prefs = read_prefs(first);
    // All three flags come from one `with_shared` call, so they reflect a single view of the
    // record.
    std::tie(facts.notch_exists, facts.docked, facts.tray_host) =
        with_shared([](Shared& s) { return std::tuple{s.notch_exists, s.docked, s.tray_host}; });
    facts.pim_home_setting = settings::load().pim_home;
    facts.offer_open = state.offer;
    return status_from(facts);
}

OrderedJson to_json(const NotchStatus& s) {
    OrderedJson out = OrderedJson::object();
    out["home"] = std::string(to_string(s.home));
    out["placement"] = std::string(to_string(s.placement));
    out["notch"] = s.notch;
    out["offer"] = s.offer;
    out["docked"] = s.docked;
    out["tray"] = s.tray;
    return out;
}

void set_panel(std::shared_ptr<Panel> p) {
    std::lock_guard lock(g_panel_mutex);
    g_panel = std::move(p);
}

std::shared_ptr<Panel> panel() {
    std::lock_guard lock(g_panel_mutex);
    return g_panel;
}

void apply() {
    post_to_panel([](Panel& p) { p.apply(); });
}
void toggle() {
    post_to_panel([](Panel& p) { p.input(Input::toggle()); });
}
void body_closed(bool explicit_close) {
    post_to_panel([explicit_close](Panel& p) { p.closed(explicit_close); });
}
void drop_paths(std::vector<std::filesystem::path> paths, DropSide side) {
    // The paths are moved into the capture and moved again into `drop`; `mutable` is what allows
    // moving out of the captured copy.
    post_to_panel([paths = std::move(paths), side](Panel& p) mutable { p.drop(std::move(paths), side); });
}
void filed(Result<std::string> result) {
    post_to_panel([result = std::move(result)](Panel& p) mutable { p.filed(std::move(result)); });
}

void said(std::string_view text) {
    std::string line = plain(text);
    // Two takes of the lock, as the panel may read between them; nothing is
    // stored unless the persona is in the notch.
    if (with_shared([](Shared& s) { return s.placement != Placement::Notch; })) return;
    with_shared([&](Shared& s) {
        s.unseen = true;
        // `line` is copied here, because it is still needed for the posted lambda below.
        s.pending_line = line;
    });
    post_to_panel([line = std::move(line)](Panel& p) { p.input(Input::said(line)); });
}

void tray_host_seen(TraySource source, bool present) {
    const bool changed = with_shared([&](Shared& s) {
        (source == TraySource::StatusNotifier ? s.tray_status_notifier : s.tray_xembed) = present;
        const bool now = s.tray_status_notifier || s.tray_xembed;
        const bool was = s.tray_host;
        s.tray_host = now;
        return now != was;
    });
    // A re-placement runs only when the combined flag flips. For example, StatusNotifier turning
    // on while XEmbed is already on changes nothing and posts nothing.
    if (changed) apply();
}

bool is_live() {
    return with_shared([](Shared& s) { return s.live; });
}
bool is_docked() {
    return with_shared([](Shared& s) { return s.docked; });
}

}  // namespace tessel::notch
