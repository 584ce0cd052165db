#include "app/app.hpp"

#include <glib.h>
#include <glib-unix.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "commands/host.hpp"
#include "companion/notify.hpp"
#include "companion/placement.hpp"
#include "companion/state.hpp"
#include "companion/windows.hpp"
#include "canvas/automation.hpp"
#include "claude/claude.hpp"
#include "haptics/haptics.hpp"
#include "ics/ics.hpp"
#include "platform/clipboard.hpp"
#include "platform/confirm.hpp"
#include "platform/file_manager.hpp"
#include "refs/refs.hpp"
#include "reveal/reveal.hpp"
#include "platform/haptics.hpp"
#include "platform/keychain.hpp"
#include "platform/notifier.hpp"
#include "platform/shortcut.hpp"
#include "platform/tray.hpp"
#include "platform/tray_host.hpp"
#include "secrets/secrets.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/main_thread.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "manifest/assets.hpp"
#include "manifest/config.hpp"
#include "net/client.hpp"
#include "net_guard/url.hpp"
#include "notch/drop.hpp"
#include "notch/entry.hpp"
#include "notch/panel.hpp"
#include "notch/publish.hpp"
#include "platform/notch_panel.hpp"
#include "platform/opener.hpp"
#include "platform/screen.hpp"
#include "platform/speech.hpp"
#include "screen/screen.hpp"
#include "speech/speech.hpp"
#include "shell/addons/install.hpp"
#include "shell/shell.hpp"
#include "window/link_policy.hpp"

namespace tessel::app {
namespace {

constexpr const char* MODULE = "app";
constexpr const char* SHORTCUT = "CmdOrCtrl+Shift+O";

// The shell and the persona's surfaces are reached through these while the
// loop runs; all on the main thread.
struct Running {
    shell::Shell* shell = nullptr;
    std::unique_ptr<platform::Tray> tray;
    std::unique_ptr<platform::TrayHostWatch> tray_host;
};
Running g_running;

// The persona's windows as placement sees them, over the shell. GTK places
// windows in logical points already, so no scale factor enters positions.
class ShellWindows final : public companion::WindowOps {
public:
    bool exists(std::string_view label) const override { return with([](shell::Shell&, const std::string&) { return true; }, label, false); }
    bool is_visible(std::string_view label) const override {
        return with([](shell::Shell& s, const std::string& l) { return s.is_visible(l); }, label, false);
    }
    std::optional<companion::Point> position(std::string_view label) const override {
        return with(
            [](shell::Shell& s, const std::string& l) -> std::optional<companion::Point> {
                auto g = s.geometry(l);
                if (!g) return std::nullopt;
                return companion::Point{static_cast<double>(g->x), static_cast<double>(g->y)};
            },
            label, std::optional<companion::Point>{});
    }
    void move(std::string_view label, companion::Point to) override {
        with([&](shell::Shell& s, const std::string& l) {
            s.move(l, static_cast<int>(std::lround(to.x)), static_cast<int>(std::lround(to.y)));
            return true;
        }, label, false);
    }
    void show(std::string_view label) override { act(label, &shell::Shell::show); }
    void hide(std::string_view label) override { act(label, &shell::Shell::hide); }
    void unminimize(std::string_view label) override { act(label, &shell::Shell::unminimize); }
    void focus(std::string_view label) override { act(label, &shell::Shell::focus); }
    std::optional<double> scale_factor(std::string_view label) const override {
        return with([](shell::Shell& s, const std::string& l) -> std::optional<double> { return s.scale_factor(l); }, label,
                    std::optional<double>{});
    }
    std::optional<companion::Rect> monitor(std::string_view label) const override {
        return rect(g_running.shell ? g_running.shell->monitor(std::string(label)) : std::nullopt);
    }
    std::optional<companion::Rect> visible_area(std::string_view label) const override {
        return rect(g_running.shell ? g_running.shell->work_area(std::string(label)) : std::nullopt);
    }

private:
    template <class F, class R>
    static R with(F f, std::string_view label, R none) {
        shell::Shell* s = g_running.shell;
        std::string l(label);
        if (s == nullptr || !s->has_window(l)) return none;
        return f(*s, l);
    }
    static void act(std::string_view label, void (shell::Shell::*op)(const std::string&)) {
        with([op](shell::Shell& s, const std::string& l) {
            (s.*op)(l);
            return true;
        }, label, false);
    }
    static std::optional<companion::Rect> rect(std::optional<shell::Geometry> g) {
        if (!g) return std::nullopt;
        return companion::Rect{static_cast<double>(g->x), static_cast<double>(g->y), static_cast<double>(g->width),
                               static_cast<double>(g->height)};
    }
};
ShellWindows g_windows;

companion::NotchLink notch_link() { return {notch::is_live, notch::is_docked, notch::toggle, notch::body_closed}; }

void toggle_popover() { companion::toggle_popover(g_windows, notch_link()); }
void show_main() { companion::show_main(g_windows); }

void on_menu(const std::string& id) {
    if (id == "pim-open") {
        show_main();
    } else if (id == "pim-quit") {
        companion::set_quitting();
        if (shell::Shell* s = g_running.shell) {
            s->exit(0);
        } else {
            log::error(MODULE, "the quit request could not reach the event loop");
            std::exit(0);
        }
    }
}

// The end of a session (a logout or a shutdown sends SIGTERM or SIGHUP, a
// terminal Ctrl+C sends SIGINT) quits as Ctrl+Q does, so the pages keep what
// they hold first. GLib turns each signal into a main-loop event: nothing
// runs inside the signal handler. A second signal while the pages are still
// asked ends the quit at once, for whoever insists.
gboolean on_quit_signal(gpointer data) {
    static bool asked = false;
    const int signal = GPOINTER_TO_INT(data);
    shell::Shell* s = g_running.shell;
    if (s == nullptr) return G_SOURCE_CONTINUE;
    if (asked) {
        log::info(MODULE, "signal " + std::to_string(signal) + " again: quitting at once");
        s->exit_now(0);
        return G_SOURCE_CONTINUE;
    }
    asked = true;
    log::info(MODULE, "signal " + std::to_string(signal) + ": quitting");
    on_menu("pim-quit");
    return G_SOURCE_CONTINUE;
}

void install_quit_signals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_quit_signal, GINT_TO_POINTER(signal));
}

void on_tray_icon(const platform::TrayIconEvent& event) { companion::on_tray_icon(g_windows, notch_link(), event); }

void emit_to_popover(const std::string& event, const Json& payload) {
    if (shell::Shell* s = g_running.shell) s->emit_to(companion::POPOVER, event, payload);
}

// Drags over the docked popover go to the notch's drop handling.
void on_popover_drag(const notch::PopoverDragEvent& event) {
    notch::PopoverDragHost host;
    host.scale_factor = [] { return g_windows.scale_factor(companion::POPOVER); };
    host.inner_width_points = []() -> std::optional<double> {
        if (shell::Shell* s = g_running.shell)
            if (auto w = s->inner_width(companion::POPOVER)) return static_cast<double>(*w);
        return std::nullopt;
    };
    host.emit_drag = [](std::optional<notch::DropSide> side) { emit_to_popover("pim://drag", notch::to_json(side)); };
    host.drop_paths = [](std::vector<std::filesystem::path> paths, notch::DropSide side) {
        notch::drop_paths(std::move(paths), side);
    };
    notch::popover_drag(event, host);
}

notch::Home first_home(const std::optional<std::filesystem::path>& app_data) {
    return companion::first_home(app_data) ? notch::Home::Orb : notch::Home::Notch;
}

// What the notch panel reaches of the application: the persona's windows and
// events through the shell, filing on threads of their own.
class AppNotchHost final : public notch::Host {
public:
    explicit AppNotchHost(std::optional<std::filesystem::path> app_data) : m_app_data(std::move(app_data)) {}
    notch::PersonaPrefs prefs() override { return notch::read_prefs(first_home(m_app_data)); }
    void set_orb(bool on) override { companion::apply_orb_enabled(g_windows, on, m_app_data); }
    std::optional<notch::NativeWindow> popover() override {
        shell::Shell* s = g_running.shell;
        void* handle = s != nullptr ? s->native_window(companion::POPOVER) : nullptr;
        if (handle == nullptr) return std::nullopt;
        return notch::NativeWindow{handle};
    }
    void show_popover() override {
        g_windows.show(companion::POPOVER);
        g_windows.focus(companion::POPOVER);
    }
    void hide_popover() override { g_windows.hide(companion::POPOVER); }
    void dock(bool docked) override { emit_to_popover("pim://dock", Json(docked)); }
    void dropped(const notch::Held& held) override {
        emit_to_popover("pim://dropped", Json::parse(notch::to_json(held).dump()));
    }
    void intent(const Json& value) override {
        if (shell::Shell* s = g_running.shell) s->emit_to(companion::MAIN, "pim://intent", value);
    }
    void show_main() override { app::show_main(); }
    void file(const std::filesystem::path& path, const std::optional<std::string>& unit) override {
        notch::file_on_thread(path, unit, [](Result<std::string> result) { notch::filed(std::move(result)); });
    }
    void popover_under(double x, double y, double width, double height) override {
        companion::popover_under(g_windows, {x, y, width, height});
    }
    void home_changed() override {
        if (shell::Shell* s = g_running.shell)
            s->emit_to(companion::MAIN, "pim://home", Json::parse(notch::to_json(notch::status(m_app_data)).dump()));
    }
    void said(const std::string& text, bool bad) override {
        emit_to_popover("pim://said", Json{{"text", text}, {"bad", bad}});
    }

private:
    std::optional<std::filesystem::path> m_app_data;
};

// The notch panel: its window is built on first use; when it cannot be, Pim
// stays on the floating orb.
std::shared_ptr<notch::ChassisPanel> make_notch_panel(std::optional<std::filesystem::path> app_data) {
    auto install = [app_data]() -> Result<std::unique_ptr<notch::Chassis>> {
        auto platform = platform::build_notch_panel({.haptic_alignment = [] { (void)haptics::haptic("alignment"); }});
        if (!platform) return std::unexpected(platform.error());
        return std::make_unique<notch::Chassis>(std::make_unique<AppNotchHost>(app_data), std::move(*platform));
    };
    auto prefs = [app_data] { return notch::read_prefs(first_home(app_data)); };
    auto set_orb = [app_data](bool on) { companion::apply_orb_enabled(g_windows, on, app_data); };
    return std::make_shared<notch::ChassisPanel>(std::move(install), std::move(prefs), std::move(set_orb));
}

// The chassis as the debug command reports it, with the panel window's
// place in the shell's coordinates; null without a panel.
Json notch_state() {
    const notch::Chassis* c = notch::chassis_state();
    if (c == nullptr) return nullptr;
    Json out = Json::parse(c->describe().dump());
    out["live"] = notch::is_live();
    out["docked"] = notch::is_docked();
    return out;
}

class AppHost final : public commands::Host {
public:
    bool request_restart() override {
        if (g_running.shell == nullptr) return false;
        // A moment's grace so the call's reply reaches the page before the loop ends.
        runtime::global().after(std::chrono::milliseconds(1000), [] {
            main_thread::post([] {
                if (g_running.shell != nullptr) g_running.shell->exit(shell::RESTART_CODE);
            });
        });
        return true;
    }
    void restart_now() override { std::exit(shell::RESTART_CODE); }
    void show_main() override { main_thread::post([] { app::show_main(); }); }
    // Posted, so the page's call is answered before the loop ends.
    void request_quit() override { main_thread::post([] { on_menu("pim-quit"); }); }
    companion::WindowOps* windows() override { return g_running.shell != nullptr ? &g_windows : nullptr; }
    void nudge() override {
        if (g_running.shell != nullptr) g_running.shell->emit("pim://nudge", Json());
    }
};

// The context is assembled on a thread of its own with an 8 MiB stack, joined at once.
std::optional<manifest::Context> build_context_on_thread() {
    struct Job {
        Result<manifest::Context> result = fail("not built");
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "tessel-context");
            static_cast<Job*>(data)->result = manifest::build_context();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(1);
    }
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "the generated context failed during creation: %s\n", job.result.error().message.c_str());
        std::exit(101);
    }
    return std::move(*job.result);
}

shell::WindowSpec main_window_spec(const manifest::WindowEntry& entry) {
    shell::WindowSpec spec;
    spec.label = entry.label;
    spec.url = entry.url;
    spec.title = entry.title;
    spec.width = static_cast<int>(entry.width);
    spec.height = static_cast<int>(entry.height);
    spec.min_size = std::pair{static_cast<int>(entry.min_width), static_cast<int>(entry.min_height)};
    spec.center = entry.center;
    spec.resizable = entry.resizable;
    spec.visible = entry.visible;
    spec.focus = entry.focus;
    spec.decorations = entry.decorations;
    spec.shadow = entry.shadow;
    spec.transparent = entry.transparent;
    spec.always_on_top = entry.always_on_top;
    spec.visible_on_all_workspaces = entry.visible_on_all_workspaces;
    spec.skip_taskbar = entry.skip_taskbar;
    spec.drag_drop_enabled = entry.drag_drop_enabled;
    return spec;
}

shell::WindowSpec persona_window_spec(bool orb) {
    shell::WindowSpec spec;
    spec.label = orb ? "pim-orb" : "pim-popover";
    spec.url = orb ? "index.html?surface=orb" : "index.html?surface=popover";
    spec.title = "Pim";
    spec.width = orb ? 72 : 360;
    spec.height = orb ? 72 : 520;
    spec.resizable = false;
    spec.visible = false;
    spec.decorations = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.shadow = !orb;
    spec.focus = !orb;
    spec.accept_first_mouse = orb;
    spec.visible_on_all_workspaces = true;
    spec.skip_taskbar = true;
    spec.load_after = "main";
    return spec;
}

// Answers once no page has spoken for args.quietMs (12 s unless given), or
// after args.limitMs at the latest. A quiet spell that long lets WebKit drop
// the engine context its script messages use, which a late answer must
// survive. args.kind picks the answer: "json" (the default) resolves with
// {quiet, value}, "bytes" with args.value's bytes, "err" rejects with it.
void answer_when_quiet(const bridge::Invocation& call, const std::shared_ptr<bridge::Reply>& reply) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    const Json& args = call.args;
    auto number = [&](const char* key, std::int64_t fallback) {
        return args.is_object() && args.contains(key) && args[key].is_number_integer()
                   ? std::clamp<std::int64_t>(args[key].get<std::int64_t>(), 0, 600'000)
                   : fallback;
    };
    struct Wait {
        std::shared_ptr<bridge::Reply> reply;
        milliseconds quiet;
        Clock::time_point give_up;
        std::string kind;
        Json value;
    };
    auto wait = std::make_shared<Wait>();
    wait->reply = reply;
    wait->quiet = milliseconds(number("quietMs", 12'000));
    wait->give_up = Clock::now() + milliseconds(number("limitMs", wait->quiet.count() + 60'000));
    wait->kind = args.is_object() ? args.value("kind", std::string("json")) : std::string("json");
    wait->value = args.is_object() && args.contains("value") ? args["value"] : Json(nullptr);
    auto check = std::make_shared<std::function<void()>>();
    *check = [wait, weak = std::weak_ptr<std::function<void()>>(check)] {
        shell::Shell* s = shell::Shell::instance();
        const bool quiet = s == nullptr || s->pages_quiet_for() >= wait->quiet;
        if (!quiet && Clock::now() < wait->give_up) {
            if (auto next = weak.lock()) runtime::global().after(milliseconds(50), [next] { (*next)(); });
            return;
        }
        if (wait->kind == "bytes" && wait->value.is_array()) {
            std::vector<std::uint8_t> bytes;
            for (const auto& b : wait->value) bytes.push_back(static_cast<std::uint8_t>(b.is_number_unsigned() ? b.get<unsigned>() : 0));
            wait->reply->resolve_bytes(std::move(bytes));
        } else if (wait->kind == "err") {
            wait->reply->reject(wait->value.is_string() ? wait->value.get<std::string>() : "Late, on purpose.");
        } else {
            wait->reply->resolve(Json{{"quiet", quiet}, {"value", wait->value}});
        }
    };
    runtime::global().after(milliseconds(50), [check] { (*check)(); });
}

// Commands that only end-to-end runs of the transport use; present only when
// the app is driven by automation with TESSEL_E2E_COMMANDS set.
using E2eReply = std::shared_ptr<bridge::Reply>;

void e2e_json(const bridge::Invocation& call, const E2eReply& reply) {
    reply->resolve(Json{{"echo", call.args}, {"label", call.label}});
}

void e2e_bytes(const bridge::Invocation&, const E2eReply& reply) {
    reply->resolve_bytes({0, 1, 2, 253, 254, 255});
}

void e2e_reject(const bridge::Invocation&, const E2eReply& reply) {
    reply->reject("That did not work, on purpose.");
}

// Settles first, then keeps sending: channel messages may outlive the call.
void e2e_stream(const bridge::Invocation& call, const E2eReply& reply) {
    const Json& args = call.args;
    std::uint64_t id = 0;
    if (args.is_object() && args.contains("onEvent") && args["onEvent"].is_object())
        id = args["onEvent"].value(bridge::CHANNEL_KEY, std::uint64_t{0});
    int count = args.is_object() ? args.value("count", 0) : 0;
    if (id == 0 || count <= 0 || count > 10000) {
        reply->reject("A stream needs a channel and a count.");
        return;
    }
    auto channel = call.open_channel(id);
    reply->resolve(nullptr);
    runtime::global().spawn([channel, count] {
        for (int i = 0; i < count; ++i)
            if (!channel->send(Json{{"seq", i}})) return;
    });
}

void e2e_tray_menu(const bridge::Invocation& call, const E2eReply& reply) {
    on_menu(call.args.value("id", ""));
    reply->resolve(nullptr);
}

void e2e_shortcut(const bridge::Invocation&, const E2eReply& reply) {
    toggle_popover();
    reply->resolve(nullptr);
}

void e2e_tray_click(const bridge::Invocation& call, const E2eReply& reply) {
    const Json& args = call.args;
    platform::TrayIconEvent event;
    event.button = args.value("button", "left") == "right" ? platform::TrayButton::right : platform::TrayButton::left;
    event.kind = args.value("kind", "release") == "press" ? platform::TrayClick::press : platform::TrayClick::release;
    event.rect = {args.value("x", 0.0), args.value("y", 0.0), args.value("width", 0.0), args.value("height", 0.0), false};
    on_tray_icon(event);
    reply->resolve(nullptr);
}

void e2e_dock(const bridge::Invocation& call, const E2eReply& reply) {
    const bool docked = call.args.value("docked", false);
    notch::with_shared([&](notch::Shared& s) { s.docked = docked; });
    reply->resolve(nullptr);
}

// The same handling the popover's web view feeds, with a drag made up here.
void e2e_popover_drag(const bridge::Invocation& call, const E2eReply& reply) {
    const Json& args = call.args;
    notch::PopoverDragEvent event;
    const std::string kind = args.value("kind", "");
    event.kind = kind == "entered"   ? notch::PopoverDragEvent::Kind::Entered
                 : kind == "dropped" ? notch::PopoverDragEvent::Kind::Dropped
                 : kind == "left"    ? notch::PopoverDragEvent::Kind::Left
                                     : notch::PopoverDragEvent::Kind::Moved;
    event.x = args.value("x", 0.0);
    event.y = args.value("y", 0.0);
    if (args.contains("paths") && args["paths"].is_array())
        for (const auto& p : args["paths"])
            if (p.is_string()) event.paths.emplace_back(p.get<std::string>());
    on_popover_drag(event);
    reply->resolve(nullptr);
}

void e2e_window_state(const bridge::Invocation& call, const E2eReply& reply) {
    shell::Shell* s = g_running.shell;
    std::string label = call.args.value("label", "");
    if (s == nullptr || !s->has_window(label)) {
        reply->resolve(Json{{"exists", false}});
        return;
    }
    auto g = s->geometry(label).value_or(shell::Geometry{});
    auto area = companion::work_area(g_windows, label);
    reply->resolve(Json{{"exists", true}, {"visible", s->is_visible(label)}, {"x", g.x}, {"y", g.y}, {"width", g.width},
                        {"height", g.height}, {"quitting", companion::is_quitting()},
                        {"workArea", {area.x, area.y, area.width, area.height}},
                        {"xid", s->x11_id(label).value_or(0)}});
}

void e2e_request_close(const bridge::Invocation& call, const E2eReply& reply) {
    if (g_running.shell) g_running.shell->request_close(call.args.value("label", ""));
    reply->resolve(nullptr);
}

void e2e_resize(const bridge::Invocation& call, const E2eReply& reply) {
    const Json& args = call.args;
    if (g_running.shell) g_running.shell->resize(args.value("label", ""), args.value("width", 0), args.value("height", 0));
    reply->resolve(nullptr);
}

// A forced collection, so a benchmark can tell garbage not yet collected
// from memory still held; the page itself never asks for one.
void e2e_collect(const bridge::Invocation& call, const E2eReply& reply) {
    if (g_running.shell == nullptr) {
        reply->reject("The shell is not running.");
        return;
    }
    g_running.shell->collect_garbage(call.args.value("label", "main"), [reply](const Result<Json>& heap) {
        if (heap) reply->resolve(heap.value());
        else reply->reject(heap.error().message);
    });
}

// How long the window's main loop went without answering, for benchmarks: a
// tick every 10 ms notes the longest gap between two of its runs. Only a
// driven run with the end-to-end commands that also sets TESSEL_LOOP_PROBE
// has it: its hundred wake-ups a second would otherwise be most of what an
// idle driven app costs, and idle benchmarks would measure the probe. All on
// the main thread.
struct LoopProbe {
    bool running = false;
    gint64 last_us = 0;
    gint64 longest_us = 0;
    std::uint64_t ticks = 0;
};
LoopProbe g_loop_probe;

gboolean loop_tick(gpointer) {
    const gint64 now = g_get_monotonic_time();
    // Counted from the loop's first turn: what came before is start-up's.
    if (g_loop_probe.ticks > 0) g_loop_probe.longest_us = std::max(g_loop_probe.longest_us, now - g_loop_probe.last_us);
    g_loop_probe.last_us = now;
    ++g_loop_probe.ticks;
    return G_SOURCE_CONTINUE;
}

void start_loop_probe() {
    g_loop_probe.running = true;
    g_loop_probe.last_us = g_get_monotonic_time();
    g_timeout_add(10, loop_tick, nullptr);
}

// {reset}: the longest gap since the start or the last reset, in milliseconds.
void e2e_main_loop(const bridge::Invocation& call, const E2eReply& reply) {
    // Without the probe every reading would be a quiet zero.
    if (!g_loop_probe.running) {
        reply->reject("The main loop probe is off: start the app with TESSEL_LOOP_PROBE=1 to read it.");
        return;
    }
    const gint64 now = g_get_monotonic_time();
    const gint64 longest = g_loop_probe.ticks == 0 ? 0 : std::max(g_loop_probe.longest_us, now - g_loop_probe.last_us);
    reply->resolve(Json{{"longest_ms", static_cast<double>(longest) / 1000.0}, {"ticks", g_loop_probe.ticks}});
    if (call.args.is_object() && call.args.value("reset", false)) g_loop_probe.longest_us = 0;
}

// Answers once the display's events sent so far have been handled, so a
// driven check that a click or a focus change did nothing can look then.
void e2e_display_events(const bridge::Invocation&, const E2eReply& reply) {
    if (g_running.shell == nullptr) {
        reply->reject("The shell is not running.");
        return;
    }
    g_running.shell->after_display_events([reply] { reply->resolve(nullptr); });
}

struct E2eHook {
    std::string_view name;
    void (*handle)(const bridge::Invocation&, const E2eReply&);
};

constexpr E2eHook E2E_HOOKS[] = {
    {"plugin:e2e|json", e2e_json},
    {"plugin:e2e|bytes", e2e_bytes},
    {"plugin:e2e|reject", e2e_reject},
    {"plugin:e2e|stream", e2e_stream},
    {"plugin:e2e|tray_menu", e2e_tray_menu},
    {"plugin:e2e|shortcut", e2e_shortcut},
    {"plugin:e2e|tray_click", e2e_tray_click},
    {"plugin:e2e|dock", e2e_dock},
    {"plugin:e2e|popover_drag", e2e_popover_drag},
    {"plugin:e2e|window_state", e2e_window_state},
    {"plugin:e2e|late", answer_when_quiet},
    {"plugin:e2e|request_close", e2e_request_close},
    {"plugin:e2e|resize", e2e_resize},
    {"plugin:e2e|collect", e2e_collect},
    {"plugin:e2e|main_loop", e2e_main_loop},
    {"plugin:e2e|display_events", e2e_display_events},
};

bool e2e_command(const bridge::Invocation& call, const E2eReply& reply) {
    auto hook = std::ranges::find(E2E_HOOKS, std::string_view(call.name), &E2eHook::name);
    if (hook == std::ranges::end(E2E_HOOKS)) return false;
    hook->handle(call, reply);
    return true;
}

// End-to-end runs learn how the process ended and how often it started.
void append_line(const char* variable, const std::string& line) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') return;
    std::ofstream(path, std::ios::app) << line << "\n";
}
void record_start(const std::string& version) { append_line("TESSEL_E2E_START_FILE", "started " + version); }
void record_exit(int code) {
    append_line("TESSEL_E2E_EXIT_FILE", std::to_string(code) + (companion::is_quitting() ? " quitting" : " running"));
}

bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

// Start-up's setup hook, in its fixed order. Building a window or the
// menu-bar item is fatal; persona state and the shortcut only log.
Result<void> setup(shell::Shell& shell, const std::optional<std::filesystem::path>& app_data) {
    const manifest::WindowEntry* entry = shell.context().window("main");
    if (entry == nullptr) return fail("the configuration holds no \"main\" window");
    if (auto ok = shell.create_window(main_window_spec(*entry)); !ok) return ok;

    companion::settle_first_home(app_data);
    log::info(MODULE, "the persona's home is settled");

    if (auto ok = shell.create_window(persona_window_spec(true)); !ok) return ok;
    if (auto ok = shell.create_window(persona_window_spec(false)); !ok) return ok;

    platform::TraySpec tray;
    tray.id = "pim";
    tray.tooltip = "Pim";
    tray.menu = {{"pim-open", "Open Tessel", true, ""}, {"", "", true, ""}, {"pim-quit", "Quit Tessel", true, "Cmd+Q"}};
    tray.icon_rgba = shell.context().default_icon_rgba;
    tray.icon_width = tray.icon_height = tray.icon_rgba.empty() ? 0 : 32;
    tray.icon_is_template = true;
    tray.on_menu = on_menu;
    tray.on_icon = on_tray_icon;
    tray.on_embedded = [](bool embedded) { notch::tray_host_seen(notch::TraySource::XEmbed, embedded); };
    auto built = platform::desktop_tray().build(std::move(tray));
    if (!built) return std::unexpected(built.error());
    g_running.tray = std::move(*built);
    log::info(MODULE, "the tray item is in place");
    // Without a tray host the tray item is never seen: until one is found the
    // persona keeps a place on screen.
    g_running.tray_host = platform::watch_status_notifier(
        [](bool present) { notch::tray_host_seen(notch::TraySource::StatusNotifier, present); });

    const auto on_shortcut = [] { companion::shortcut_pressed(g_windows, notch_link()); };
    if (auto ok = platform::desktop_shortcuts().register_shortcut(SHORTCUT, on_shortcut); !ok)
        log::warn("companion", std::string(SHORTCUT) +
                                   " could not be registered, so Pim opens from the orb and the tray only (" +
                                   ok.error().message + ")");
    else
        log::info("companion", std::string(SHORTCUT) + " opens Pim");
    // Places the persona now that its windows and the menu-bar item exist.
    notch::apply();
    record_start(shell.context().config.version);
    return {};
}

// A driven run may lead the Canvas host to a local stand-in. The assistant's
// stand-in, when there is one on the loopback, stays reachable beside it.
void use_canvas_standin() {
    auto network = canvas::automation_network([](const char* name) { return std::getenv(name); });
    if (!network) {
        log::warn(MODULE, network.error().message);
        return;
    }
    if (!*network) return;
    net::TestNetwork test = std::move(**network);
    if (auto claude_url = net_guard::parse(claude::endpoint().api_base); claude_url && claude_url->bare_host() == "127.0.0.1") {
        const std::uint16_t port = claude_url->port_or_default();
        test.routes.push_back(net::TestRoute{"127.0.0.1", port, port});
    }
    net::set_test_network(std::move(test));
}

}  // namespace

namespace {

// The app-data and cache folders, made and tidied; the web view keeps its data below them.
std::optional<std::filesystem::path> prepare_folders(shell::Options& options) {
    auto data = paths::app_data();
    auto cache = paths::app_cache();
    if (data) {
        std::error_code ec;
        std::filesystem::create_directories(*data, ec);
        if (ec)
            log::error(MODULE, "the app-data folder " + data->string() + " could not be made: " + ec.message());
        else
            log::info(MODULE, "app data in " + data->string());
        // Saves that a crash or a kill cut short leave their temporary files.
        if (const auto removed = atomic_file::remove_stale(*data); removed > 0)
            log::info(MODULE, "removed " + std::to_string(removed) + " temporary files left by an earlier run");
        options.data_dir = *data / "webview";
    } else {
        log::error(MODULE, "no app-data folder could be found (neither XDG_DATA_HOME nor HOME is usable)");
    }
    if (cache) options.cache_dir = *cache / "webview";
    return data;
}

// What the shell hands back to the program: commands, window events, links and drops.
shell::Hooks make_hooks(const shell::Options& options) {
    shell::Hooks hooks;
    hooks.command = [](bridge::Invocation call, std::shared_ptr<bridge::Reply> reply) {
        commands::dispatch(std::move(call), std::move(reply));
    };
    hooks.close_requested = [](const std::string& label) {
        switch (companion::on_window_event(label, companion::WindowEvent::close_requested, false)) {
            case companion::WindowAction::hide_main:
                if (auto* s = shell::Shell::instance()) s->hide(label);
                return false;
            case companion::WindowAction::hide_popover:
                if (auto* s = shell::Shell::instance()) s->hide(label);
                return false;
            default:
                return true;
        }
    };
    hooks.navigation = [](const std::string&, const std::string& uri, shell::NavigationKind kind) {
        if (kind == shell::NavigationKind::new_window) {
            window::refuse_new_window(uri, platform::system_opener());
            return false;
        }
        return window::allow_navigation(uri, platform::system_opener());
    };
    hooks.exit_requested = [](int) { companion::set_quitting(); };
    hooks.focus_lost = [](const std::string& label) {
        if (label == companion::POPOVER) companion::popover_focus_lost(g_windows, notch_link());
    };
    hooks.drag_drop = [](const std::string& label, const shell::DragDropEvent& event) {
        if (label != companion::POPOVER) return;
        notch::PopoverDragEvent e;
        using K = shell::DragDropEvent::Kind;
        e.kind = event.kind == K::entered   ? notch::PopoverDragEvent::Kind::Entered
                 : event.kind == K::dropped ? notch::PopoverDragEvent::Kind::Dropped
                 : event.kind == K::left    ? notch::PopoverDragEvent::Kind::Left
                                            : notch::PopoverDragEvent::Kind::Moved;
        e.x = event.x;
        e.y = event.y;
        e.paths = event.paths;
        on_popover_drag(e);
    };
    hooks.plugin_command = [e2e = options.automation && std::getenv("TESSEL_E2E_COMMANDS") != nullptr,
                            automation = options.automation](const bridge::Invocation& call,
                                                              std::shared_ptr<bridge::Reply> reply) {
        // What the notch panel shows, for driven runs only.
        if (automation && call.name == "plugin:notch|state") {
            reply->resolve(notch_state());
            return true;
        }
        return (e2e && e2e_command(call, reply)) || shell::addons::handle(call, reply);
    };
    return hooks;
}

// The desktop services every module uses, and the stand-ins of a driven run.
void install_services(const shell::Options& options) {
    commands::set_host(std::make_shared<AppHost>());
    secrets::use_keychain(platform::desktop_keychain());
    haptics::set_performer(platform::desktop_haptic_performer());
    companion::use_notifier(platform::desktop_notifier());
    reveal::set_file_manager(platform::desktop_file_manager());
    ics::use_confirmer(platform::desktop_confirmer());
    refs::use_clipboard(platform::desktop_clipboard());
    speech::use_services(platform::desktop_speech());
    screen::use_capture(platform::desktop_screen_capture());
    // A driven run may point the assistant at a local stand-in for the API.
    if (options.automation) {
        if (auto endpoint = claude::automation_endpoint()) claude::set_endpoint(*endpoint);
        use_canvas_standin();
    }
}

// What goes before the shell itself at the end of a run.
void tear_down(int code) {
    // A session still listening lets go of the microphone before the runtime ends.
    if (auto dictation = speech::dictation()) dictation->shutdown();
    record_exit(code);
    // The panel's window goes before the display it lives on.
    notch::set_refresh(nullptr);
    notch::set_panel(nullptr);
    notch::uninstall_chassis();
    g_running.tray_host.reset();
    g_running.tray.reset();
    g_running.shell = nullptr;
}

}  // namespace

int run(int argc, char** argv) {
    // Found now, before an update can replace the file it names.
    (void)paths::program_file();
    manifest::Context context = *build_context_on_thread();

    shell::Options options;
    options.automation = has_flag(argc, argv, "--automation");
    log::info(MODULE, "Tessel " + std::to_string(context.version.major) + "." + std::to_string(context.version.minor) +
                          "." + std::to_string(context.version.patch) + " starting" +
                          (options.automation ? " under automation" : ""));
    auto data = prepare_folders(options);
    if (auto file = paths::program_file()) options.web_extensions_dir = file->parent_path() / "web-extensions";
    // A driven run may load another build of the module (one that acts as an
    // engine without the private collection would).
    if (const char* dir = std::getenv("TESSEL_WEB_EXTENSIONS_DIR"); options.automation && dir != nullptr && *dir != '\0')
        options.web_extensions_dir = dir;
    // A driven run waits seconds, not minutes, to see a window that gave up
    // on its page try again.
    if (const char* spell = std::getenv("TESSEL_E2E_RELOAD_SPELL_MS"); options.automation && spell != nullptr) {
        char* end = nullptr;
        const long ms = std::strtol(spell, &end, 10);
        if (end != spell && *end == '\0' && ms > 0) options.reload_spell = std::chrono::milliseconds(ms);
    }

    shell::Hooks hooks = make_hooks(options);

    auto created = shell::Shell::create(context, manifest::embedded_assets(), options, hooks);
    if (!created) {
        std::fprintf(stderr, "running the application failed: %s\n", created.error().message.c_str());
        return 1;
    }
    shell::Shell& shell = **created;

    g_running.shell = &shell;
    install_quit_signals();
    auto notch_panel = make_notch_panel(data);
    notch::set_panel(notch_panel);
    notch::set_refresh([] {
        if (auto p = std::dynamic_pointer_cast<notch::ChassisPanel>(notch::panel())) p->refresh();
    });
    install_services(options);
    if (options.automation && std::getenv("TESSEL_E2E_COMMANDS") != nullptr && std::getenv("TESSEL_LOOP_PROBE") != nullptr)
        start_loop_probe();

    if (auto ok = shell::addons::install(shell, {.automation = options.automation}); !ok)
        log::warn(MODULE, "the shell's add-ons could not be added: " + ok.error().message);
    else
        log::info(MODULE, "the shell's add-ons are in place");
    int code = shell.run([&]() -> Result<void> { return setup(shell, data); });
    tear_down(code);
    created->reset();
    if (code == shell::RESTART_CODE) {
        auto restarted = shell::restart_process(argc, argv);
        log::error(MODULE, restarted.error().message);
        return 1;
    }
    return code;
}

}  // namespace tessel::app
