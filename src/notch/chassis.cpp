/*
 * Runs the notch panel on the main thread. A placement pass decides where the persona sits: at the
 * notch, as a pill revealed by the pointer, or nowhere. `render` turns the shared record and the
 * machine's phase into a target geometry. `morph` moves the panel there with a timer-driven spring
 * or fade, and holds the title and detail back until the motion ends. Inputs go to `m_machine`,
 * whose effects this file carries out: timers, the docked popover, dropped files and repaints.
 * Every entry passes through `with`, which uses a global busy flag to defer rather than nest
 * calls.
 */
#include "notch/chassis.hpp"

#include <tuple>
#include <utility>

#include "notch/text.hpp"

namespace tessel::notch {
namespace {

// The one installed chassis; `with` does nothing while it is empty.
std::unique_ptr<Chassis> g_chassis;
// Set while an operation runs inside `with`; any entry that arrives meanwhile is deferred to a
// zero-delay timer.
bool g_busy = false;

// Gives the phase names that `describe` reports; a value outside the enum falls back to "hidden".
std::string_view phase_name(PhaseKind kind) {
    switch (kind) {
        case PhaseKind::Hidden: return "hidden";
        case PhaseKind::Idle: return "idle";
        case PhaseKind::Said: return "said";
        case PhaseKind::Peek: return "peek";
        case PhaseKind::Drag: return "drag";
        case PhaseKind::Open: return "open";
    }
    return "hidden";
}

// The array order is x, y, width, height.
OrderedJson rect_json(const Rect& r) { return OrderedJson::array({r.x, r.y, r.width, r.height}); }

// No hue gives none; otherwise the result is whatever `hex_rgb` reads from the text.
std::optional<Rgb> hue_of(const std::optional<std::string>& hue) {
    if (!hue) return std::nullopt;
    return hex_rgb(*hue);
}

}  // namespace

// Reduce-motion is read once here and again at the start of every placement pass.
Chassis::Chassis(std::unique_ptr<Host> host, std::unique_ptr<Platform> platform)
    : m_host(std::move(host)), m_platform(std::move(platform)) {
    m_reduce_motion = m_platform->reduce_motion();
}

// The tick timer is cancelled directly; the morph and blur helpers also clear their ids, and the
// watch calls reach the platform only if a monitor is on.
Chassis::~Chassis() {
    stop_morph_timer();
    stop_blur_timer();
    if (m_tick_timer) m_platform->cancel(*m_tick_timer);
    watch_pointer(false);
    watch_clicks(false);
}

// ---- placement ------------------------------------------------------------

void Chassis::apply(bool force) {
    // Gathers everything placement needs before deciding: prefs, screens, the wall clock, the
    // shared hide deadline and tray host, and the presentation value.
    PlaceFacts facts;
    facts.prefs = m_host->prefs();
    m_reduce_motion = m_platform->reduce_motion();
    facts.screens = m_platform->screens();
    facts.now = m_platform->wall_ms();
    std::tie(facts.hidden_until, facts.tray_host) =
        with_shared([](Shared& s) { return std::pair{s.hidden_until, s.tray_host}; });
    facts.presentation = m_platform->presentation();
    // Remembered so `tick` can spot a presentation change and run a new pass.
    m_last_presentation = facts.presentation;
    facts.force = force;
    // From the returned memory only the orb is copied back every time; the reported fields are
    // copied only when the home changed.
    const PlaceDecision d = place(facts, m_memory);
    with_shared([&](Shared& s) {
        return s.apply_placement(facts.prefs.prefs, d.notched.has_value(), d.placement, facts.now);
    });
    m_memory.orb = d.memory.orb;
    if (d.set_orb) m_host->set_orb(*d.set_orb);

    // Notch feeds the decided hidden flag to the machine and renders only when asked. Pill hides
    // the machine and starts watching the pointer. None turns everything off and hides the panel.
    switch (d.spot) {
        case SpotKind::Notch:
            watch_pointer(false);
            // Cleared so that a later pill spot starts hidden until the pointer reveals it again.
            m_pill_shown = false;
            m_spot = SpotKind::Notch;
            m_spot_screen = d.spot_screen;
            input(Input::hide(d.hidden));
            if (d.render) render();
            break;
        case SpotKind::Pill:
            input(Input::hide(true));
            m_spot = SpotKind::Pill;
            m_spot_screen = d.spot_screen;
            watch_pointer(true);
            render();
            break;
        case SpotKind::None:
            input(Input::hide(true));
            m_spot = SpotKind::None;
            m_spot_screen.reset();
            watch_pointer(false);
            m_pill_shown = false;
            hide_panel();
            break;
    }

    if (d.home_changed) {
        m_memory.reported = d.memory.reported;
        m_memory.reported_notch = d.memory.reported_notch;
        m_memory.reported_tray = d.memory.reported_tray;
        m_host->home_changed();
    }
}

// Checks in order: a presentation change, then an expired hide in the shared record, each leading
// to a fresh pass. Otherwise it only renders again, so texts built from the wall clock are
// redrawn.
void Chassis::tick() {
    if (m_platform->presentation() != m_last_presentation) {
        apply(false);
        return;
    }
    const std::int64_t now = m_platform->wall_ms();
    if (with_shared([now](Shared& s) { return s.hide_expired(now); })) {
        apply(false);
        return;
    }
    render();
}

void Chassis::hide_hour() { apply(false); }

// Only one tick timer is ever made. Its callback enters through `with`, so a tick never nests
// inside another operation.
void Chassis::start_tick() {
    if (!m_tick_timer) m_tick_timer = m_platform->every(TICK_SECONDS, [] { with([](Chassis& c) { c.tick(); }); });
}

// ---- rendering and animation ----------------------------------------------

void Chassis::render() {
    // With no spot or no screen there is nothing to draw. The pill has its own path.
    if (m_spot == SpotKind::None || !m_spot_screen) {
        hide_panel();
        return;
    }
    if (m_spot == SpotKind::Pill) {
        render_pill();
        return;
    }
    const std::int64_t now = m_platform->wall_ms();
    const Phase phase = m_machine.phase;
    // The panel is hidden when the shared record gives nothing to render, or when the chosen
    // screen has no notch rectangle.
    const std::optional<Rendered> r = with_shared([&](Shared& s) { return s.render(phase, now); });
    if (!r || !m_spot_screen->notch) {
        hide_panel();
        return;
    }
    const Rect& notch = *m_spot_screen->notch;
    const Geometry target = notch_geometry(r->look, notch, m_spot_screen->frame);
    const Layout l = layout(r->look.kind, r->look.mark == 1, target.shape, notch.width, notch.height);
    // Only the open look raises the panel.
    set_raised(r->look.kind == LookKind::Open);
    morph(target, r->text, l, r->look);
}

void Chassis::render_pill() {
    // The pill stays hidden until `pointer_moved` has revealed it.
    if (!m_pill_shown) {
        hide_panel();
        return;
    }
    const std::int64_t now = m_platform->wall_ms();
    const auto [content, unseen] = with_shared([](Shared& s) { return s.pill_content(); });
    Text text;
    // The pill line is the idle text for the pill content, built with no drop side.
    text.title = pill_line(text_for(Phase::idle(), content, now, unseen, std::nullopt));
    const Layout l = layout(LookKind::Pill, false, PILL_SHAPE, 0, 0);
    set_raised(false);
    morph({pill_frame(*m_spot_screen), PILL_SHAPE}, text, l, {LookKind::Pill, 0});
}

void Chassis::set_raised(bool raised) {
    // The platform hears only changes. A visible panel is brought to the front again after its
    // level changes.
    if (raised == m_raised) return;
    m_raised = raised;
    m_platform->set_raised(raised);
    if (m_platform->visible()) m_platform->order_front();
}

// Animates only when the panel is visible and already has a shape or a motion under way. The start
// point is the spring's present position, the target of a running fade (a fade has already set its
// geometry), or the current geometry.
void Chassis::morph(const Geometry& target, const Text& text, const Layout& l, const Look& look) {
    const double now = m_platform->seconds();
    if (m_platform->visible() && (m_current || m_morph)) {
        Geometry start;
        if (m_morph && !m_morph->fade)
            start = interpolate(m_morph->from, m_morph->to, spring(now - m_morph->start));
        else if (m_morph)
            start = m_morph->to;
        else
            start = *m_current;
        // Same shape with no motion under way: the labels are updated in place and nothing
        // animates.
        if (!m_morph && target == *m_current) {
            m_look = look;
            set_labels(text, l, look.kind);
            return;
        }
        // Text waits in `m_pending` and the title and detail are blanked until `morph_step`
        // finishes; `m_current` keeps the old geometry until then.
        m_pending = Pending{text, l};
        m_look = look;
        put_label(LabelId::Title, {});
        put_label(LabelId::Detail, {});
        // Reduce-motion turns the spring into a fade: the geometry jumps at once and the alpha
        // ramps up from zero.
        m_morph = Morph{now, start, target, m_reduce_motion};
        if (m_morph->fade) {
            m_platform->set_geometry(target);
            m_alpha = 0;
            m_platform->set_alpha(0);
        }
        if (!m_morph_timer)
            m_morph_timer = m_platform->every(MORPH_INTERVAL, [] { with([](Chassis& c) { c.morph_step(); }); });
        return;
    }
    // Hidden panel or nothing drawn yet: jump straight to the target at full alpha.
    m_morph.reset();
    stop_morph_timer();
    m_platform->set_geometry(target);
    m_look = look;
    set_labels(text, l, look.kind);
    m_alpha = 1;
    m_platform->set_alpha(1);
    m_platform->order_front();
    m_current = target;
}

// Each step either ramps the alpha or moves along the spring until `SPRING_SECONDS`. The final
// step settles `m_current`, applies the held labels and runs an open that was deferred.
void Chassis::morph_step() {
    if (!m_morph) {
        stop_morph_timer();
        return;
    }
    const double t = m_platform->seconds() - m_morph->start;
    if (m_morph->fade) {
        m_alpha = fade_alpha(t);
        m_platform->set_alpha(m_alpha);
        if (m_alpha < 1) return;
    } else if (t < SPRING_SECONDS) {
        const Geometry g = interpolate(m_morph->from, m_morph->to, spring(t));
        m_platform->set_geometry(g);
        // During the spring only the wings follow the in-between shape, and only at a notch with a
        // notch rectangle; the title and detail stay blank.
        if (m_pending && m_spot == SpotKind::Notch && m_spot_screen && m_spot_screen->notch) {
            const Layout l = layout(m_look.kind, m_look.mark == 1, g.shape, m_spot_screen->notch->width,
                                    m_spot_screen->notch->height);
            set_wings(m_pending->text, l);
            m_view.layout = l;
            m_platform->set_view(m_view);
        }
        return;
    }
    // Copied before the reset, because `done` is still read below.
    const Morph done = *m_morph;
    m_morph.reset();
    stop_morph_timer();
    m_current = done.to;
    if (!done.fade) m_platform->set_geometry(done.to);
    m_alpha = 1;
    m_platform->set_alpha(1);
    if (m_pending) {
        const Pending p = std::move(*m_pending);
        m_pending.reset();
        set_labels(p.text, p.layout, m_look.kind);
    }
    // Set by the OpenBody effect while a morph ran. The body opens only if the machine is still
    // open.
    if (m_open_pending) {
        m_open_pending = false;
        if (m_machine.phase.kind == PhaseKind::Open) open_body();
    }
}

// `shown` is worked out here from the text and frame. The stored copy is what `describe` reports.
void Chassis::put_label(LabelId id, Label label) {
    label.shown = label_shown(label.text, label.frame);
    m_labels[static_cast<int>(id)] = label;
    m_platform->set_label(id, label);
}

void Chassis::set_wings(const Text& text, const Layout& l) {
    put_label(LabelId::WingLeft, {text.wing_left, l.left_wing, false, false, false});
    put_label(LabelId::WingRight, {text.wing_right, l.right_wing, false, true, false});
}

void Chassis::set_labels(const Text& text, const Layout& l, LookKind kind) {
    // Drop zones are drawn only for the drag look.
    m_view = ViewState{l, hue_of(text.hue), text.wing_kind, kind == LookKind::Drag, text.side};
    m_platform->set_view(m_view);
    set_wings(text, l);
    put_label(LabelId::Title, {text.title, l.title, l.centred, false, false});
    put_label(LabelId::Detail, {text.detail, l.detail, l.centred, false, false});
    m_platform->set_accessible_name(accessible_name(text));
}

// Dropping the current geometry means the next `morph` jumps instead of animating.
void Chassis::hide_panel() {
    m_morph.reset();
    stop_morph_timer();
    m_pending.reset();
    m_current.reset();
    if (m_platform->visible()) m_platform->order_out();
}

// Cancels only when a timer exists; the id is cleared either way.
void Chassis::stop_morph_timer() {
    if (m_morph_timer) m_platform->cancel(*m_morph_timer);
    m_morph_timer.reset();
}

void Chassis::stop_blur_timer() {
    if (m_blur_timer) m_platform->cancel(*m_blur_timer);
    m_blur_timer.reset();
}

// The monitor is switched only on a change, so repeated calls are free.
void Chassis::watch_pointer(bool on) {
    if (on == m_watching_pointer) return;
    m_watching_pointer = on;
    m_platform->watch_pointer(on);
}

void Chassis::watch_clicks(bool on) {
    if (on == m_watching_clicks) return;
    m_watching_clicks = on;
    m_platform->watch_clicks(on);
}

// ---- the pill -------------------------------------------------------------

void Chassis::pointer_moved(Point pointer) {
    if (m_spot != SpotKind::Pill || !m_spot_screen) return;
    // `pill_reveal` weighs the pointer against the screen and whether the pill already shows.
    switch (pill_reveal(*m_spot_screen, pointer, m_pill_shown)) {
        case PillMove::Show:
            m_pill_shown = true;
            render();
            break;
        case PillMove::Hide:
            m_pill_shown = false;
            hide_panel();
            break;
        case PillMove::Stay: break;
    }
}

// At the notch a press is a machine click. On the pill, the host opens its popover under the
// pill's click rectangle.
void Chassis::mouse_down() {
    if (m_spot == SpotKind::Notch) {
        input(Input::click());
    } else if (m_spot == SpotKind::Pill && m_spot_screen) {
        const Rect r = pill_click_rect(*m_spot_screen);
        m_host->popover_under(r.x, r.y, r.width, r.height);
    }
}

// ---- the state machine ----------------------------------------------------

void Chassis::arm(double seconds, Input in) {
    // A one-shot timer whose input later enters through `with`, never inside the current step.
    m_platform->after(seconds, [in = std::move(in)] { with([in](Chassis& c) { c.input(in); }); });
}

void Chassis::input(Input in) {
    // The hover and sneak flags come from the shared record before each step.
    const auto [hover, sneak] = with_shared([](Shared& s) { return s.step_flags(); });
    for (const Effect& e : m_machine.step(std::move(in), hover, sneak)) {
        switch (e.kind) {
            // The delays are in milliseconds, converted to seconds. Each timer input carries the
            // effect's generation back to the machine.
            case EffectKind::ArmPeek: arm(PEEK_DELAY_MS / 1000.0, Input::peek_timer(e.generation)); break;
            case EffectKind::ArmClose: arm(CLOSE_DELAY_MS / 1000.0, Input::close_timer(e.generation)); break;
            case EffectKind::ArmSaid: arm(SAID_DELAY_MS / 1000.0, Input::said_timer(e.generation)); break;
            // Opening during a morph waits for `morph_step` to finish, so the dock frame comes
            // from the settled geometry.
            case EffectKind::OpenBody:
                if (m_morph)
                    m_open_pending = true;
                else
                    open_body();
                break;
            case EffectKind::CloseBody: close_body(); break;
            case EffectKind::See: with_shared([](Shared& s) { s.see(); }); break;
            case EffectKind::Drop: drop_files(e.ask); break;
            case EffectKind::Render: render(); break;
        }
    }
}

// ---- the body and the docked popover --------------------------------------

void Chassis::open_body() {
    // Needs a notch spot, a drawn panel and a notch rectangle; without a host popover nothing
    // changes.
    if (m_spot != SpotKind::Notch || !m_current || !m_spot_screen || !m_spot_screen->notch) return;
    const std::optional<NativeWindow> pop = m_host->popover();
    if (!pop) return;
    with_shared([](Shared& s) { s.open_body(); });
    m_host->dock(true);
    // The shadow is saved only once, so a second open cannot overwrite it with the disabled value
    // before `close_body` restores it.
    if (!m_saved_shadow) m_saved_shadow = m_platform->popover_shadow(*pop);
    m_platform->set_popover_shadow(*pop, false);
    m_platform->set_popover_frame(*pop, dock_frame(*m_current, m_spot_screen->notch->height));
    m_host->show_popover();
    m_platform->attach_popover(*pop);
    m_platform->set_popover_level(*pop, LEVEL_RAISED);
    // Starts the grace window that `closed` checks.
    m_opened_at = m_platform->seconds();
    watch_clicks(true);
}

void Chassis::close_body() {
    watch_clicks(false);
    m_blur_armed = false;
    stop_blur_timer();
    m_opened_at.reset();
    // The shared record reports whether the popover was docked. Only then is the popover hidden.
    const bool was_docked = with_shared([](Shared& s) { return s.close_body(); });
    if (const std::optional<NativeWindow> pop = m_host->popover()) {
        m_platform->detach_popover(*pop);
        if (m_saved_shadow) m_platform->set_popover_shadow(*pop, *m_saved_shadow);
        m_saved_shadow.reset();
        m_platform->set_popover_level(*pop, LEVEL_FLOATING);
        if (was_docked) m_host->hide_popover();
    }
    m_host->dock(false);
}

// An explicit close dismisses at once. Otherwise a blur within 0.4 s of opening, or outside the
// open phase, is ignored. With no button held the body closes. With a button held the decision
// waits: the drag count is noted and `blur_poll` runs every 1/30 s until release.
void Chassis::closed(bool explicit_close) {
    if (explicit_close) {
        input(Input::dismiss());
        return;
    }
    if (m_opened_at && m_platform->seconds() - *m_opened_at < OPEN_GRACE_SECONDS) return;
    if (m_machine.phase.kind != PhaseKind::Open) return;
    if (!m_platform->buttons_pressed()) {
        input(Input::body_closed());
        return;
    }
    if (m_blur_armed) return;
    m_blur_armed = true;
    m_blur_change = m_platform->drag_change_count();
    if (!m_blur_timer)
        m_blur_timer = m_platform->every(BLUR_SECONDS, [] { with([](Chassis& c) { c.blur_poll(); }); });
}

void Chassis::blur_poll() {
    // Keeps waiting while any button is still held.
    if (m_platform->buttons_pressed()) return;
    if (!m_blur_armed) {
        stop_blur_timer();
        return;
    }
    m_blur_armed = false;
    stop_blur_timer();
    const Point p = m_platform->pointer();
    // The empty rect is never tested, because an empty `m_current` returns in the check below.
    const Rect f = m_current ? m_current->frame : Rect{};
    const bool open = m_machine.phase.kind == PhaseKind::Open;
    // Outside the frame's x span, or below `f.y`, the body closes.
    if (!m_current || p.x < f.x || p.x > f.x + f.width || p.y < f.y) {
        if (open) input(Input::body_closed());
        return;
    }
    const bool drag_began = m_platform->drag_change_count() != m_blur_change;
    const bool above = p.y > f.y + f.height;
    // Inside the frame's x span the body stays open only if a drag began and the pointer is not
    // past the top edge. Example: frame {100, 800, 200, 40}, pointer (150, 820) after a drag stays
    // open; pointer (150, 850) closes.
    if (open && !(drag_began && !above)) input(Input::body_closed());
}

// ---- reports and dropped files --------------------------------------------

void Chassis::report(const std::string& text, bool bad) {
    // While docked, the popover host shows the message; otherwise it becomes a machine report.
    if (with_shared([](Shared& s) { return s.docked; }))
        m_host->said(text, bad);
    else
        input(Input::report(text));
}

void Chassis::filed(Result<std::string> result) {
    if (result) {
        m_platform->haptic_alignment();
        report("Filed in " + *result, false);
    } else {
        report(result.error().message, true);
    }
}

void Chassis::drop_files(bool ask) {
    // The pending paths are taken and emptied, so each drop is handled once.
    std::vector<std::filesystem::path> paths = std::exchange(m_pending_paths, {});
    DropTargets targets;
    targets.dropped = [this](const Held& held) { m_host->dropped(held); };
    targets.file = [this](const std::filesystem::path& path, const std::optional<std::string>& unit) {
        m_host->file(path, unit);
    };
    notch::drop_files(paths, ask ? DropSide::Ask : DropSide::File, targets);
}

// A popover drop goes straight to filing. A panel drop instead passes through the machine, whose
// Drop effect calls `drop_files` later.
void Chassis::popover_drop(std::vector<std::filesystem::path> paths, DropSide side) {
    m_pending_paths = std::move(paths);
    drop_files(side == DropSide::Ask);
}

void Chassis::drop(std::vector<std::filesystem::path> paths, DropSide side) {
    m_pending_paths = std::move(paths);
    input(Input::dropped(side == DropSide::Ask));
}

// ---- the menu -------------------------------------------------------------

void Chassis::open_settings() {
    m_host->intent(Json{{"kind", "open"}, {"to", "/settings/pim"}});
    m_host->show_main();
}

void Chassis::use_orb() { m_host->intent(Json{{"kind", "home"}, {"home", "orb"}}); }

// ---- automation -----------------------------------------------------------

OrderedJson Chassis::describe() const {
    OrderedJson out = OrderedJson::object();
    out["phase"] = std::string(phase_name(m_machine.phase.kind));
    // Anything other than notch or pill reports "none".
    out["spot"] = m_spot == SpotKind::Notch ? "notch" : m_spot == SpotKind::Pill ? "pill" : "none";
    out["visible"] = m_platform->visible();
    out["animating"] = m_morph.has_value();
    out["pillShown"] = m_pill_shown;
    out["raised"] = m_raised;
    out["alpha"] = m_alpha;
    if (m_current) {
        out["frame"] = rect_json(m_current->frame);
        const Shape& s = m_current->shape;
        // The shape array order is width, height, shoulder, radius.
        out["shape"] = OrderedJson::array({s.width, s.height, s.shoulder, s.radius});
    } else {
        out["frame"] = nullptr;
        out["shape"] = nullptr;
    }
    // The screen and notch keys appear only when a spot screen is set.
    if (m_spot_screen) {
        out["screen"] = rect_json(m_spot_screen->frame);
        out["notch"] = m_spot_screen->notch ? rect_json(*m_spot_screen->notch) : OrderedJson(nullptr);
    }
    OrderedJson labels = OrderedJson::object();
    static constexpr const char* NAMES[4] = {"wingLeft", "wingRight", "title", "detail"};
    // Only labels marked shown are listed. The name order matches the `LabelId` values 0 to 3.
    for (int i = 0; i < 4; ++i)
        if (m_labels[i].shown) labels[NAMES[i]] = m_labels[i].text;
    out["labels"] = std::move(labels);
    return out;
}

// ---- the door -------------------------------------------------------------

void install_chassis(std::unique_ptr<Chassis> chassis) {
    // Replacing destroys any earlier chassis. A null argument leaves no chassis and starts no
    // tick.
    g_chassis = std::move(chassis);
    if (g_chassis) g_chassis->start_tick();
}

void uninstall_chassis() {
    g_chassis.reset();
    // Clears the flag too, so a later install starts fresh.
    g_busy = false;
}

bool has_chassis() { return g_chassis != nullptr; }
const Chassis* chassis_state() { return g_chassis.get(); }

void with(std::function<void(Chassis&)> op) {
    if (!g_chassis) return;
    // A busy chassis gets the op back through a zero-delay timer that calls `with` again, so the
    // busy flag and the chassis are checked anew.
    if (g_busy) {
        g_chassis->platform().after(0, [op = std::move(op)]() mutable { with(std::move(op)); });
        return;
    }
    g_busy = true;
    // Clears the busy flag when the scope ends, including when `op` throws. The flag is still set
    // while liveness is published below.
    struct Release {
        ~Release() { g_busy = false; }
    } release;
    op(*g_chassis);
    const bool live = g_chassis->live();
    with_shared([live](Shared& s) { s.publish_live(live); });
}

}  // namespace tessel::notch
