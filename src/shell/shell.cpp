#include "shell/shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>

#include "core/glib_ptr.hpp"
#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/main_thread.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "shell/compositing.hpp"
#include "shell/identity.hpp"
#include "shell/shell_impl.hpp"
namespace tessel::shell {
namespace {

Shell* g_instance = nullptr;

constexpr guint WAITING_FALLBACK_MS = 4000;

// Whether GL renders in hardware here: X11 servers without DRI2 or DRI3 (a
// virtual display) only give Mesa's software renderer.
GlFacts probe_gl() {
    auto env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v == nullptr ? std::nullopt : std::optional<std::string>(v);
    };
    GlFacts facts;
    facts.override_choice = env("TESSEL_COMPOSITING");
    facts.always_software = env("LIBGL_ALWAYS_SOFTWARE");
    facts.gallium_driver = env("GALLIUM_DRIVER");
    facts.has_render_node = render_node_opens();
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        facts.x11 = true;
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        int op = 0, ev = 0, err = 0;
        facts.x11_direct_rendering = XQueryExtension(x, "DRI3", &op, &ev, &err) || XQueryExtension(x, "DRI2", &op, &ev, &err);
    }
    return facts;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    Window* w = impl->find_by_view(view);
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req);
    NavigationKind kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::new_window
                                                                                : NavigationKind::navigation;
    bool allow = false;
    if (impl->hooks.navigation)
        allow = impl->hooks.navigation(w ? w->label : std::string(), uri, kind);
    else
        allow = kind == NavigationKind::navigation && uri.rfind(std::string(ORIGIN) + "/", 0) == 0;
    if (allow)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A script asked for a window (window.open and the like). It meets the same
// rule as a link with a new-window target, and no view is ever made for it:
// WebKit takes a null answer as "no window".
GtkWidget* on_create_view(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    Window* w = impl->find_by_view(view);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* raw = req != nullptr ? webkit_uri_request_get_uri(req) : nullptr;
    const std::string uri = raw != nullptr ? raw : "";
    if (impl->hooks.navigation) impl->hooks.navigation(w ? w->label : std::string(), uri, NavigationKind::new_window);
    return nullptr;
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    impl->note_activity();
    if (Window* w = impl->find_by_view(WEBKIT_WEB_VIEW(widget)))
        w->last_press = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                         event->time};
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    Window* w = impl->find_by_view(view);
    if (w == nullptr) return;
    if (event == WEBKIT_LOAD_COMMITTED) {
        w->generation->fetch_add(1);
        w->page_ended();
    }
    if (event != WEBKIT_LOAD_FINISHED || w->loaded) return;
    w->loaded = true;
    // Windows waiting for this one start when its page says it has painted
    // (PAINTED_EVENT); should that never come, they start a little later anyway.
    struct Later {
        Shell::Impl* impl;
        std::string label;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, WAITING_FALLBACK_MS,
        [](gpointer data) -> gboolean {
            auto* later = static_cast<Later*>(data);
            later->impl->start_waiting(later->label);
            return G_SOURCE_REMOVE;
        },
        new Later{impl, w->label}, [](gpointer data) { delete static_cast<Later*>(data); });
}

// Ctrl+Q quits from every window, as the tray's Quit item promises. The
// window sees the key before its web view does, so no page can swallow it.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    impl->note_activity();
    if (!is_quit_key(event->keyval, static_cast<GdkModifierType>(event->state))) return FALSE;
    log::info(MODULE, "Ctrl+Q pressed: quitting");
    impl->request_exit(0);
    return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Shell::Impl*>(data)->note_activity();
    return FALSE;
}

// A focus-out is not always a loss. Without a window manager, X gives the
// keyboard to the window under the pointer until a window takes the focus
// itself: a window shown under the pointer and then focused gets the focus
// from the pointer, loses it ("pointer focus" ends) and gets it again as its
// own, all from one request. So the loss is reported only when, once the
// events already here are handled, the window has not got the focus back.
gboolean on_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (!impl->hooks.focus_lost) return FALSE;
    for (auto& [label, w] : impl->windows) {
        if (w->window != widget) continue;
        if (w->focus_check_pending) break;
        w->focus_check_pending = true;
        struct Check {
            Shell::Impl* impl;
            std::string label;
            std::shared_ptr<std::atomic<bool>> alive;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                auto* check = static_cast<Check*>(data);
                if (!check->alive->load()) return G_SOURCE_REMOVE;
                Window* w = check->impl->find(check->label);
                if (w == nullptr) return G_SOURCE_REMOVE;
                w->focus_check_pending = false;
                if (gtk_window_is_active(GTK_WINDOW(w->window))) return G_SOURCE_REMOVE;
                if (check->impl->hooks.focus_lost) check->impl->hooks.focus_lost(check->label);
                return G_SOURCE_REMOVE;
            },
            new Check{impl, label, w->alive}, [](gpointer data) { delete static_cast<Check*>(data); });
        break;
    }
    return FALSE;
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    for (auto& [label, w] : impl->windows) {
        if (w->window != widget) continue;
        if (impl->exiting) return FALSE;
        if (impl->hooks.close_requested && !impl->hooks.close_requested(label)) return TRUE;
        return FALSE;
    }
    return FALSE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    for (auto it = impl->windows.begin(); it != impl->windows.end(); ++it) {
        if (it->second->window != widget) continue;
        it->second->alive->store(false);
        it->second->page_ended();
        impl->web_process.forget(it->first);
        impl->windows.erase(it);
        break;
    }
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    // A navigation the link policy refused ends here too; it is logged there.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    Window* w = impl->find_by_view(view);
    log::error(MODULE, "window " + (w ? w->label : std::string("?")) + " could not load " + (uri ? uri : "") + " (" +
                           (error ? error->message : "no reason given") + ")");
    return FALSE;
}

// A view asked to close itself (window.close(), or a driver closing it).
void on_view_close(WebKitWebView* view, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (Window* w = impl->find_by_view(view)) gtk_widget_destroy(w->window);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    // The driver's first browsing context is the workspace window itself, so
    // a driven session sees the app as a student does.
    if (Window* main = impl->find("main"); main != nullptr && !impl->main_handed_to_driver) {
        impl->main_handed_to_driver = true;
        return main->view;
    }
    WindowSpec spec;
    spec.label = "automation-" + std::to_string(++impl->automation_windows);
    auto built = impl->build_window(spec);
    return built ? (*built)->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    glib::Ptr<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), "Tessel");
    webkit_application_info_set_version(info.get(), static_cast<guint64>(impl->context.version.major),
                                        static_cast<guint64>(impl->context.version.minor),
                                        static_cast<guint64>(impl->context.version.patch));
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
    log::info(MODULE, "a driver session started");
}

}  // namespace

Result<Window*> Shell::Impl::build_window(const WindowSpec& spec) {
    if (find(spec.label) != nullptr) return fail("A window labelled " + spec.label + " already exists.");
    auto w = std::make_unique<Window>();
    w->label = spec.label;
    w->drag_drop_enabled = spec.drag_drop_enabled;
    w->content = webkit_user_content_manager_new();
    {
        const std::string facts = rendering_script(compositing);
        glib::Ptr<WebKitUserScript, webkit_user_script_unref> script(
            webkit_user_script_new(facts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(w->content, script.get());
    }
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->content, HANDLER, nullptr))
        return fail("Could not set up the page bridge for " + spec.label + ".");
    g_signal_connect(w->content, "script-message-with-reply-received::tessel", G_CALLBACK(on_script_message), this);

    // Every window after the first shares the first one's web process: the
    // persona windows are small pages, and a process each costs far more
    // memory than they use.
    WebKitWebView* related = nullptr;
    for (auto& [_, other] : windows)
        if (other->view != nullptr) {
            related = other->view;
            break;
        }
    // One settings object for every view, complete before the first page
    // exists: views that share a web process must agree on how they composite,
    // and a policy changed under a live page of a shared process brings the
    // whole process down when compositing is off.
    if (view_settings == nullptr) {
        view_settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(view_settings, FALSE);
        // Script-opened windows must reach on_create_view, which refuses them all
        // after the link policy has had its say; blocking them earlier would skip
        // the policy (an https address never reaching the browser, a refusal never logged).
        webkit_settings_set_javascript_can_open_windows_automatically(view_settings, TRUE);
        webkit_settings_set_enable_back_forward_navigation_gestures(view_settings, FALSE);
        if (!compositing)
            webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (related != nullptr)
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", view_settings,
                                               "user-content-manager", w->content, "is-controlled-by-automation",
                                               options.automation ? TRUE : FALSE, nullptr));
    else
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings",
                                               view_settings, "user-content-manager", w->content,
                                               "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                               nullptr));
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create_view), this);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(w->view, "scroll-event", G_CALLBACK(on_scroll), this);
    web_process.watch(*w);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, spec.title.c_str());
    gtk_window_set_default_size(win, spec.width, spec.height);
    gtk_window_set_resizable(win, spec.resizable ? TRUE : FALSE);
    if (!spec.resizable) gtk_widget_set_size_request(w->window, spec.width, spec.height);
    if (spec.min_size) {
        GdkGeometry hints{};
        hints.min_width = spec.min_size->first;
        hints.min_height = spec.min_size->second;
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(win, spec.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(win, spec.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_focus_on_map(win, spec.focus ? TRUE : FALSE);
    // Without a compositing manager an RGBA window shows black where it should
    // be clear; there the page paints its own background instead.
    if (spec.transparent && gdk_screen_is_composited(gtk_widget_get_screen(w->window))) {
        GdkScreen* screen = gtk_widget_get_screen(w->window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, visual);
        gtk_widget_set_app_paintable(w->window, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key_press), this);
    if (spec.drag_drop_enabled && hooks.drag_drop) {
        g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    }

    std::string url = spec.url.rfind(std::string(SCHEME) + ":", 0) == 0 ? spec.url : std::string(ORIGIN) + "/" + spec.url;
    Window* after = spec.load_after.empty() ? nullptr : find(spec.load_after);
    if (after != nullptr && !after->loaded) {
        w->pending_url = url;
        w->load_after = spec.load_after;
        log::info(MODULE, "window " + spec.label + " created; its page waits for " + spec.load_after);
    } else {
        webkit_web_view_load_uri(w->view, url.c_str());
        log::info(MODULE, "window " + spec.label + " created, loading " + url);
    }
    gtk_widget_show(GTK_WIDGET(w->view));
    gtk_widget_realize(w->window);
    if (spec.visible_on_all_workspaces) gtk_window_stick(win);
    if (spec.visible) gtk_widget_show(w->window);
    Window* raw = w.get();
    windows.emplace(spec.label, std::move(w));
    return raw;
}

Shell::Shell(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Shell::~Shell() {
    for (auto& [_, w] : m_impl->windows) {
        w->alive->store(false);
        w->page_ended();
    }
    if (g_instance == this) g_instance = nullptr;
}

Shell* Shell::instance() { return g_instance; }

Result<std::unique_ptr<Shell>> Shell::create(const manifest::Context& ctx, const manifest::AssetTable& assets,
                                             Options options, Hooks hooks) {
    // X11 is the target: a Wayland session runs Tessel through XWayland, where
    // windows may be placed, kept above and stuck on every workspace.
    gdk_set_allowed_backends("x11");
    name_program(ctx.config);
    if (!gtk_init_check(nullptr, nullptr)) return fail("No display is available to show Tessel's windows.");
    set_default_window_icon();
    auto impl = std::make_unique<Impl>();
    impl->context = ctx;
    impl->assets = &assets;
    impl->options = std::move(options);
    impl->hooks = std::move(hooks);
    if (impl->options.reload_spell) impl->web_process.set_reload_spell(*impl->options.reload_spell);
    // Software GL (a virtual display, no GPU driver) pays for compositing in
    // memory and start-up time and gains nothing; TESSEL_COMPOSITING=on or off
    // overrides the choice.
    impl->compositing = use_compositing(probe_gl());

    main_thread::install([](std::function<void()> fn) {
        auto* boxed = new std::function<void()>(std::move(fn));
        // Always queued, even from the main thread, so posts run in order.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    });

    std::string data_dir = impl->options.data_dir.string();
    std::string cache_dir = impl->options.cache_dir.string();
    glib::Obj<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    impl->web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                       "memory-pressure-settings", web_memory_pressure().get(), nullptr));
    data.reset();
    // No memory cache: the browser model sped the start a little (each
    // preloaded file asked for once), but it kept decoded data for every page
    // visited and the web process grew by about 50 MiB a round of pages, and
    // choosing the viewer model once the frame was up did not give it back.
    webkit_web_context_set_cache_model(impl->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (!impl->options.web_extensions_dir.empty()) {
        std::error_code ec;
        if (std::filesystem::is_directory(impl->options.web_extensions_dir, ec))
            webkit_web_context_set_web_extensions_directory(impl->web_context,
                                                            impl->options.web_extensions_dir.c_str());
        else
            log::warn(MODULE, "no web process modules in " + impl->options.web_extensions_dir.string());
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
    webkit_web_context_register_uri_scheme(impl->web_context, SCHEME, on_scheme_request, impl.get(), nullptr);
    if (impl->options.automation) {
        webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
        g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(on_automation_started), impl.get());
    }
    log::info(MODULE, std::string("web views ready (data in ") + data_dir + ", compositing " +
                          (impl->compositing ? "left to WebKit" : "off") +
                          (impl->options.automation ? ", automation allowed)" : ")"));
    auto shell = std::unique_ptr<Shell>(new Shell(std::move(impl)));
    shell->m_impl->shell = shell.get();
    g_instance = shell.get();
    return shell;
}

Result<void> Shell::create_window(const WindowSpec& spec) {
    auto built = m_impl->build_window(spec);
    if (!built) return std::unexpected(built.error());
    return {};
}

bool Shell::has_window(const std::string& label) const { return m_impl->find(label) != nullptr; }

void Shell::show(const std::string& label) {
    if (Window* w = m_impl->find(label)) gtk_widget_show(w->window);
}

void Shell::hide(const std::string& label) {
    if (Window* w = m_impl->find(label)) gtk_widget_hide(w->window);
}

void Shell::focus(const std::string& label) {
    if (Window* w = m_impl->find(label)) gtk_window_present(GTK_WINDOW(w->window));
}

bool Shell::is_visible(const std::string& label) const {
    Window* w = m_impl->find(label);
    return w != nullptr && gtk_widget_get_visible(w->window);
}

void Shell::close(const std::string& label) {
    if (Window* w = m_impl->find(label)) gtk_widget_destroy(w->window);
}

void Shell::request_close(const std::string& label) {
    if (Window* w = m_impl->find(label)) gtk_window_close(GTK_WINDOW(w->window));
}

void Shell::resize(const std::string& label, int width, int height) {
    if (Window* w = m_impl->find(label)) gtk_window_resize(GTK_WINDOW(w->window), width, height);
}

std::optional<Geometry> Shell::geometry(const std::string& label) const {
    Window* w = m_impl->find(label);
    if (w == nullptr) return std::nullopt;
    Geometry g;
    gtk_window_get_position(GTK_WINDOW(w->window), &g.x, &g.y);
    gtk_window_get_size(GTK_WINDOW(w->window), &g.width, &g.height);
    return g;
}

void Shell::move(const std::string& label, int x, int y) {
    if (Window* w = m_impl->find(label)) gtk_window_move(GTK_WINDOW(w->window), x, y);
}

double Shell::scale_factor(const std::string& label) const {
    Window* w = m_impl->find(label);
    return w == nullptr ? 1.0 : static_cast<double>(gtk_widget_get_scale_factor(w->window));
}

void Shell::unminimize(const std::string& label) {
    if (Window* w = m_impl->find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
}

namespace {
GdkMonitor* monitor_of(Window* w) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return nullptr;
    GdkWindow* gdk = w != nullptr ? gtk_widget_get_window(w->window) : nullptr;
    GdkMonitor* m = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (m == nullptr) m = gdk_display_get_primary_monitor(display);
    if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return m;
}
}  // namespace

std::optional<Geometry> Shell::monitor(const std::string& label) const {
    GdkMonitor* m = monitor_of(m_impl->find(label));
    if (m == nullptr) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    return Geometry{r.x, r.y, r.width, r.height};
}

std::optional<Geometry> Shell::work_area(const std::string& label) const {
    GdkMonitor* m = monitor_of(m_impl->find(label));
    if (m == nullptr) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return Geometry{r.x, r.y, r.width, r.height};
}

void* Shell::native_window(const std::string& label) const {
    Window* w = m_impl->find(label);
    return w != nullptr ? static_cast<void*>(w->window) : nullptr;
}

std::optional<unsigned long> Shell::x11_id(const std::string& label) const {
    Window* w = m_impl->find(label);
    GdkWindow* gdk = w != nullptr ? gtk_widget_get_window(w->window) : nullptr;
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
    return static_cast<unsigned long>(gdk_x11_window_get_xid(gdk));
}

std::optional<int> Shell::inner_width(const std::string& label) const {
    Window* w = m_impl->find(label);
    if (w == nullptr) return std::nullopt;
    return gtk_widget_get_allocated_width(GTK_WIDGET(w->view));
}

bool Shell::is_fullscreen(const std::string& label) const {
    Window* w = m_impl->find(label);
    if (w == nullptr) return false;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

bool Shell::is_maximized(const std::string& label) const {
    Window* w = m_impl->find(label);
    return w != nullptr && gtk_window_is_maximized(GTK_WINDOW(w->window));
}

void Shell::toggle_maximize(const std::string& label) {
    Window* w = m_impl->find(label);
    if (w == nullptr) return;
    if (gtk_window_is_maximized(GTK_WINDOW(w->window)))
        gtk_window_unmaximize(GTK_WINDOW(w->window));
    else
        gtk_window_maximize(GTK_WINDOW(w->window));
}

void Shell::start_dragging(const std::string& label) {
    Window* w = m_impl->find(label);
    if (w == nullptr || w->last_press.button == 0) return;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (gdk == nullptr || pointer == nullptr) return;
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
    const guint held = GDK_BUTTON1_MASK << (w->last_press.button - 1);
    if (w->last_press.button > 5 || (mask & held) == 0) return;
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->last_press.button), w->last_press.x_root,
                               w->last_press.y_root, w->last_press.time);
}

std::vector<std::string> Shell::labels() const {
    std::vector<std::string> out;
    for (auto& [label, _] : m_impl->windows) out.push_back(label);
    return out;
}

int Shell::run(std::function<Result<void>()> setup) {
    if (auto ok = setup(); !ok) {
        log::error(MODULE, "start-up failed: " + ok.error().message);
        std::fprintf(stderr, "Tessel could not start: %s\n", ok.error().message.c_str());
        return 1;
    }
    log::info(MODULE, "start-up finished; running");
    // A quit asked for during start-up (a signal, say) is not forgotten:
    // there is nothing for the pages to keep yet, so the loop never starts.
    if (!m_impl->exiting) {
        m_impl->loop_running = true;
        gtk_main();
        m_impl->loop_running = false;
    }
    log::info(MODULE, "the event loop ended (code " + std::to_string(m_impl->exit_code) + ")");
    // Windows close for real now; give WebKit a moment to flush local storage.
    m_impl->exiting = true;
    for (const auto& label : labels()) close(label);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return m_impl->exit_code;
}

void Shell::Impl::request_exit(int code) {
    if (hooks.exit_requested) hooks.exit_requested(code);
    exit_code = code;
    if (loop_running) ask_pages_before_quit();
    else exiting = true;
}

void Shell::exit(int code) { m_impl->request_exit(code); }

void Shell::exit_now(int code) {
    if (!m_impl->quit_wait) m_impl->request_exit(code);
    if (m_impl->loop_running) m_impl->stop_waiting_for_pages();
}

void Shell::reload(const std::string& label) { m_impl->web_process.reload(label); }

void Shell::collect_garbage(const std::string& label, std::function<void(Result<Json>)> done) {
    m_impl->web_process.collect(label, std::move(done));
}

void Shell::after_display_events(std::function<void()> done) {
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    // Below the events' priority: every event read by the sync, and whatever
    // its handlers post at the default priority, runs first.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(done)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}


bool is_quit_key(unsigned keyval, unsigned state) {
    // X reports Super as Mod4 and GDK may add its own Super, Hyper and Meta
    // bits; Caps Lock and Num Lock (Mod2) are left out.
    constexpr unsigned MODIFIERS = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK | GDK_SUPER_MASK |
                                   GDK_HYPER_MASK | GDK_META_MASK;
    const unsigned held = state & MODIFIERS;
    return held == GDK_CONTROL_MASK && gdk_keyval_to_lower(keyval) == GDK_KEY_q;
}

const manifest::Context& Shell::context() const { return m_impl->context; }

Result<void> restart_process(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    // The program's file as it was found at start: after an update it holds the
    // new version, while /proc/self/exe still leads to the old one.
    if (auto file = paths::program_file()) ::execv(file->c_str(), args.data());
    ::execv("/proc/self/exe", args.data());
    return fail("Tessel could not restart itself.");
}

}  // namespace tessel::shell
