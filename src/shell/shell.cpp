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
#include "shell/idle_collect.hpp"
#include "manifest/grants.hpp"

namespace tessel::shell {
namespace {

constexpr const char* MODULE = "shell";
constexpr const char* HANDLER = "tessel";
Shell* g_instance = nullptr;

// JSON text for embedding in a script: escape the two line separators JSON
// allows in strings but older JavaScript parsers do not.
std::string script_json(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 3, "\xE2\x80\xA8") == 0) {
            out += "\\u2028";
            i += 2;
        } else if (s.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += "\\u2029";
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Grows with every new document, so a channel of an old page fails to send.
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    bool drag_drop_enabled = true;
    // The last button press on the page, for a drag the page asks for after it.
    struct Press {
        guint button = 0;
        gint x_root = 0, y_root = 0;
        guint32 time = 0;
    } last_press;
    // Files dragged over the view (drag_drop_enabled windows).
    bool drag_inside = false;
    bool drop_started = false;
    double drop_x = 0, drop_y = 0;
    std::string pending_url;  // loaded once the window named in load_after has painted
    std::string load_after;
    bool loaded = false;
    // When the page was reloaded after its web process ended (steady ms), and
    // the script that tells the reloaded workspace page so, until it has loaded.
    std::vector<std::int64_t> reloads;
    WebKitUserScript* recovered_script = nullptr;
    std::string last_uri;
    ~Window() {
        if (recovered_script != nullptr) webkit_user_script_unref(recovered_script);
    }
};

struct Shell::Impl {
    manifest::Context context;
    const manifest::AssetTable* assets = nullptr;
    Options options;
    Hooks hooks;
    WebKitWebContext* web_context = nullptr;
    WebKitSettings* view_settings = nullptr;
    std::map<std::string, std::unique_ptr<Window>> windows;
    int exit_code = 0;
    bool loop_running = false;
    bool exiting = false;
    unsigned automation_windows = 0;
    bool main_handed_to_driver = false;
    bool compositing = true;
    Shell* shell = nullptr;
    // Tells the program, then ends the loop with this code.
    void request_exit(int code);
    // When the last page message arrived, in steady-clock milliseconds.
    std::atomic<std::int64_t> last_message_ms{steady_ms()};
    // Collections of the web process's heap once a page is left and all is quiet.
    IdleCollect idle_collect;
    guint idle_collect_timer = 0;
    bool idle_collect_warned = false;
    // Collections asked for and not yet sent, and the one the web process is
    // running; a caller is answered by the reply or by its time limit.
    struct CollectRequest {
        std::string label;
        std::function<void(Result<Json>)> done;
        guint limit = 0;
        bool idle = false;
    };
    std::deque<std::shared_ptr<CollectRequest>> collect_queue;
    std::shared_ptr<CollectRequest> collect_running;
    std::int64_t collect_started_ms = 0;
    bool collect_fallback_noted = false;
    void queue_collection(std::string label, std::function<void(Result<Json>)> done, bool idle);
    void send_next_collection();
    void answer_collection(CollectRequest& request, Result<Json> result);
    static void on_collected(GObject* source, GAsyncResult* result, gpointer);
    void note_activity() { idle_collect.activity(std::chrono::milliseconds(steady_ms())); }
    void note_page_left() {
        idle_collect.page_left(std::chrono::milliseconds(steady_ms()));
        schedule_collection();
    }
    void schedule_collection();

    static std::int64_t steady_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Windows waiting for this one start their pages now.
    void start_waiting(const std::string& label) {
        for (auto& [other_label, other] : windows)
            if (other->load_after == label && !other->pending_url.empty()) {
                std::string url = std::exchange(other->pending_url, {});
                log::info(MODULE, "window " + other_label + " loads " + url);
                webkit_web_view_load_uri(other->view, url.c_str());
            }
    }

    Window* find(const std::string& label) const {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }
    Window* find_by_content(WebKitUserContentManager* content) const {
        for (auto& [_, w] : windows)
            if (w->content == content) return w.get();
        return nullptr;
    }
    Window* find_by_view(WebKitWebView* view) const {
        for (auto& [_, w] : windows)
            if (w->view == view) return w.get();
        return nullptr;
    }
    void deliver(Window* w, const Json& message) {
        deliver_text(w, message.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    void deliver_text(Window* w, const std::string& message_json) {
        if (w == nullptr || w->view == nullptr) return;
        note_activity();
        std::string script = "window.__tessel&&window.__tessel.receive(" + script_json(message_json) + ")";
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    Result<Window*> build_window(const WindowSpec& spec);
    bool route_plugin(const bridge::Invocation& call, const std::shared_ptr<bridge::Reply>& reply);
};

namespace {

// The workspace page emits this once the frame with the workspace mounted is
// on screen; its payload's "frame" is that moment and "fcp" the window's first
// contentful paint, in ms since the epoch.
constexpr const char* PAINTED_EVENT = "tessel://workspace-painted";
constexpr guint WAITING_FALLBACK_MS = 4000;

// The start-up benchmark's later figures: TESSEL_BENCH_PAINT_FILE receives the
// window's first contentful paint, TESSEL_BENCH_FRAME_FILE the first frame
// painted with the workspace mounted, and TESSEL_BENCH_MARKS_FILE the page's
// moments on the way there (an object of ms since the epoch).
void note_first_paint(const Json& payload) {
    static bool noted = false;
    if (noted || !payload.is_object()) return;
    noted = true;
    auto write = [&](const char* variable, const char* key) {
        const char* file = std::getenv(variable);
        if (file == nullptr || !payload.contains(key) || !payload[key].is_number()) return;
        if (FILE* f = std::fopen(file, "w")) {
            std::fprintf(f, "%lld\n", static_cast<long long>(payload[key].get<double>()));
            std::fclose(f);
        }
    };
    write("TESSEL_BENCH_PAINT_FILE", "fcp");
    write("TESSEL_BENCH_FRAME_FILE", "frame");
    const char* marks = std::getenv("TESSEL_BENCH_MARKS_FILE");
    if (marks != nullptr && payload.contains("marks") && payload["marks"].is_object()) {
        if (FILE* f = std::fopen(marks, "w")) {
            const std::string text = payload["marks"].dump();
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
}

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

// Tessel stays open all day, so the web process must give back what a visit
// left behind. WebKit's own limit (3 GiB, first release at a third of it)
// never acts at our size, and without a release the process kept anywhere
// from 7 to 118 MiB more after six rounds of every page, as its collector
// happened to leave it. Past 300 MB WebKit now releases what it can spare
// (caches, a collection) and past 480 MB all it can; it never ends the page.
glib::Ptr<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> web_memory_pressure() {
    glib::Ptr<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> settings(
        webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(settings.get(), 600);  // MB
    // The strict threshold first: WebKit refuses a conservative one that is not
    // below the strict one in force, and its default strict one is 0.5.
    webkit_memory_pressure_settings_set_strict_threshold(settings.get(), 0.8);
    webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 0.0);
    webkit_memory_pressure_settings_set_poll_interval(settings.get(), 10.0);  // seconds
    return settings;
}

// The start-up benchmark asks when the workspace page got its first answer:
// TESSEL_BENCH_FILE names a file that receives the wall-clock time in ms.
void note_first_main_reply() {
    static std::atomic<bool> noted{false};
    static const char* file = std::getenv("TESSEL_BENCH_FILE");
    if (file == nullptr || noted.exchange(true)) return;
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    if (FILE* f = std::fopen(file, "w")) {
        std::fprintf(f, "%lld\n", static_cast<long long>(now));
        std::fclose(f);
    }
}

// The document a message came from: its window and which page load it was.
struct PageRef {
    std::string label;
    std::shared_ptr<std::atomic<std::uint64_t>> generation;
    std::uint64_t expected = 0;
    std::shared_ptr<std::atomic<bool>> alive;

    bool current() const { return alive->load() && generation->load() == expected; }
};

// Hands a message to the page on the main thread, unless by then the window
// has closed or shows another document: ids on the page side start again
// with every page load, so the new document must never see the old one's.
void post_to_page(const PageRef& page, std::string wire_json) {
    main_thread::post([page, wire = std::move(wire_json)] {
        if (!page.current()) return;
        if (Shell* shell = Shell::instance()) shell->deliver_text(page.label, wire);
    });
}

// Settles one page call. WebKit's reply object is answered inside the message
// handler and never kept: it belongs to an engine context that WebKit drops
// after a few seconds without messages, and a value made for it once that has
// happened is filed in a fresh context and freed with the old one, which
// corrupts the engine's memory when the fresh one goes. So the handler answers
// with the result when the command has settled by the time it returns, else
// with a receipt, and the result follows through the page's receiver like a
// channel message, matched by call id. Settles may come from any thread; only
// the first counts.
class ScriptReply final : public bridge::Reply {
public:
    ScriptReply(PageRef page, std::uint64_t call_id, std::string page_id)
        : m_page(std::move(page)), m_call_id(call_id), m_page_id(std::move(page_id)) {}
    // Names the command in log records; set before the call is routed.
    void set_command(std::string name) { m_command = std::move(name); }
    ~ScriptReply() override {
        if (!m_settled.exchange(true)) {
            log::error(MODULE, describe() + " ended without an answer");
            send(Json{{"err", "The command ended without an answer."}});
        }
    }
    void resolve(Json value) override {
        if (!m_settled.exchange(true)) send(Json{{"ok", std::move(value)}});
    }
    void resolve_bytes(std::vector<std::uint8_t> bytes) override {
        if (!m_settled.exchange(true)) send(Json{{"bytes", base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))}});
    }
    void reject(std::string message) override {
        if (m_settled.exchange(true)) return;
        log::warn(MODULE, describe() + " refused: " + message);
        send(Json{{"err", std::move(message)}});
    }
    void resolve_ordered(const OrderedJson& value) override {
        if (!m_settled.exchange(true))
            send_text("{\"ok\":" + value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "}");
    }

    // Called once by the message handler as it returns: the answer when the
    // call has settled, else nothing, and from then on answers go to the page.
    std::optional<std::string> answer_or_defer() {
        std::lock_guard lock(m_mutex);
        m_deferred = true;
        return std::exchange(m_answer, std::nullopt);
    }

private:
    std::string describe() const {
        return (m_command.empty() ? std::string("a message") : m_command) + " from the " + m_page.label + " window";
    }
    void send(const Json& wire) { send_text(wire.dump(-1, ' ', false, Json::error_handler_t::replace)); }
    void send_text(std::string text) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_deferred) {
                m_answer = std::move(text);
                return;
            }
        }
        if (!m_page.current()) {
            log::info(MODULE, describe() + " settled after its page had gone; the answer is dropped");
            return;
        }
        std::string wire = "{\"kind\":\"reply\",\"id\":" + std::to_string(m_call_id) + ",\"page\":" +
                           Json(m_page_id).dump(-1, ' ', false, Json::error_handler_t::replace) + ",\"reply\":" + text + "}";
        if (m_page.label == "main") main_thread::post([] { note_first_main_reply(); });
        post_to_page(m_page, std::move(wire));
    }
    PageRef m_page;
    std::uint64_t m_call_id;
    std::string m_page_id;
    std::string m_command;
    std::atomic<bool> m_settled{false};
    std::mutex m_mutex;
    bool m_deferred = false;
    std::optional<std::string> m_answer;
};

// A page-side Channel. Sends are posted to the main thread in order; once the
// page is gone (window destroyed or a new document loaded) sends fail.
class PageChannel final : public bridge::Channel {
public:
    explicit PageChannel(PageRef page, std::uint64_t id) : m_page(std::move(page)), m_id(id) {}

    Result<void> send(const Json& message) override {
        if (!m_page.current()) return fail("The page that was listening has closed.");
        Json wire{{"kind", "channel"}, {"id", m_id}, {"message", message}};
        post_to_page(m_page, wire.dump(-1, ' ', false, Json::error_handler_t::replace));
        return {};
    }
    Result<void> send_ordered(const OrderedJson& message) override {
        if (!m_page.current()) return fail("The page that was listening has closed.");
        // Written here, so the message's keys keep their order on the way.
        post_to_page(m_page, "{\"kind\":\"channel\",\"id\":" + std::to_string(m_id) + ",\"message\":" +
                                 message.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "}");
        return {};
    }

private:
    PageRef m_page;
    std::uint64_t m_id;
};

void reject_now(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& label, const std::string& message) {
    log::warn(MODULE, "a message from " + (label.empty() ? std::string("a closed window") : "the " + label + " window") +
                          " refused: " + message);
    Json wire{{"err", message}};
    glib::Obj<JSCValue> value(
        jsc_value_new_string(ctx, wire.dump(-1, ' ', false, Json::error_handler_t::replace).c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

// Hands one readable page call to the shell's, the add-ons' or the program's
// commands; every path settles `settle`, now or later.
void route_call(Shell::Impl* impl, Window* w, Json message, const std::shared_ptr<ScriptReply>& settle) {
    bridge::Invocation call;
    call.name = message["name"].get<std::string>();
    settle->set_command(call.name);
    // The arguments travel as JSON text of their own, kept as sent so that
    // readers can refuse what a plain parse would quietly accept.
    if (message.contains("args") && message["args"].is_string()) {
        call.raw_args = message["args"].get<std::string>();
        Result<Json> args = parse_json(call.raw_args);
        if (!args) {
            settle->reject(args.error().message);
            return;
        }
        call.args = std::move(*args);
        if (call.args.is_discarded()) {
            settle->reject("The page sent a command the app could not read.");
            return;
        }
    } else {
        call.args = nullptr;
        call.raw_args = "null";
    }
    call.label = w->label;
    call.open_channel = [page = PageRef{w->label, w->generation, w->generation->load(), w->alive}](
                            std::uint64_t id) -> std::shared_ptr<bridge::Channel> {
        return std::make_shared<PageChannel>(page, id);
    };
    if (call.name.rfind("plugin:", 0) == 0) {
        if (!impl->route_plugin(call, settle) &&
            !(impl->hooks.plugin_command && impl->hooks.plugin_command(call, settle)))
            settle->reject("Unknown command: " + call.name + ".");
        return;
    }
    if (impl->hooks.command)
        impl->hooks.command(std::move(call), settle);
    else
        settle->reject("Unknown command: " + call.name + ".");
}

gboolean on_script_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    impl->last_message_ms.store(Shell::Impl::steady_ms());
    impl->note_activity();
    JSCContext* ctx = jsc_value_get_context(value);
    Window* w = impl->find_by_content(content);
    if (w == nullptr) {
        reject_now(reply, ctx, {}, "This window is no longer open.");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        reject_now(reply, ctx, w->label, "The page sent a command the app could not read.");
        return TRUE;
    }
    Result<Json> read = parse_json(glib::Chars(jsc_value_to_string(value)).get());
    if (!read) {
        reject_now(reply, ctx, w->label, read.error().message);
        return TRUE;
    }
    Json message = std::move(*read);
    if (message.is_discarded() || !message.is_object() || !message.contains("name") || !message["name"].is_string()) {
        reject_now(reply, ctx, w->label, "The page sent a command the app could not read.");
        return TRUE;
    }
    // Only pages of our own origin may speak to the native half.
    const char* uri = webkit_web_view_get_uri(w->view);
    if (uri == nullptr || std::string_view(uri).rfind(std::string(ORIGIN) + "/", 0) != 0) {
        reject_now(reply, ctx, w->label, "Only Tessel's own pages can use the app.");
        return TRUE;
    }
    // The call's id, which a late answer names, and the page's name for itself.
    const Json* id = message.contains("id") ? &message["id"] : nullptr;
    const Json* page_id = message.contains("page") ? &message["page"] : nullptr;
    if (id == nullptr || !id->is_number_unsigned() ||
        (page_id != nullptr && !(page_id->is_string() && page_id->get_ref<const std::string&>().size() <= 64))) {
        reject_now(reply, ctx, w->label, "The page sent a command the app could not read.");
        return TRUE;
    }
    PageRef page{w->label, w->generation, w->generation->load(), w->alive};
    auto settle = std::make_shared<ScriptReply>(page, id->get<std::uint64_t>(),
                                                page_id != nullptr ? page_id->get<std::string>() : std::string());
    route_call(impl, w, std::move(message), settle);
    // Answered here, while WebKit's context is alive; whatever comes later
    // goes through the page's receiver.
    std::optional<std::string> answer = settle->answer_or_defer();
    if (answer && page.label == "main") note_first_main_reply();
    const std::string wire = answer ? std::move(*answer) : std::string("{\"later\":true}");
    glib::Obj<JSCValue> result(jsc_value_new_string(ctx, wire.c_str()));
    webkit_script_message_reply_return_value(reply, result.get());
    return TRUE;
}

// The application's own scheme. Decompression runs as a task; the response is
// finished back on the main thread, which WebKit requires.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    g_object_ref(request);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const manifest::AssetTable* assets = impl->assets;
    std::string policy = impl->context.config.csp;
    runtime::global().spawn([request, uri, assets, policy] {
        auto response = std::make_shared<manifest::AssetResponse>(manifest::serve(*assets, uri, policy, ORIGIN));
        main_thread::post([request, response] {
            // The reference taken above, released here on the main thread.
            glib::Obj<WebKitURISchemeRequest> owned(request);
            glib::Bytes bytes(g_bytes_new(response->body.data(), response->body.size()));
            glib::Obj<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
            glib::Obj<WebKitURISchemeResponse> owned_response(
                webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response->body.size())));
            WebKitURISchemeResponse* r = owned_response.get();
            webkit_uri_scheme_response_set_status(r, static_cast<guint>(response->status), nullptr);
            webkit_uri_scheme_response_set_content_type(r, response->mime.c_str());
            // WebKit forgets the content type once custom headers are set: it
            // must stand in the header set too.
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Type", response->mime.c_str());
            for (const auto& [k, v] : response->headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
            webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
            webkit_uri_scheme_request_finish_with_response(request, r);
        });
    });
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
    if (event == WEBKIT_LOAD_COMMITTED) w->generation->fetch_add(1);
    if (event == WEBKIT_LOAD_FINISHED && w->recovered_script != nullptr) {
        webkit_user_content_manager_remove_script(w->content, w->recovered_script);
        webkit_user_script_unref(std::exchange(w->recovered_script, nullptr));
        const char* uri = webkit_web_view_get_uri(view);
        log::info(MODULE, "window " + w->label + " is back at " + (uri != nullptr ? uri : ""));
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

// The address changes with every page of the workspace (its routes live in
// the fragment), and the page left behind is garbage from then on.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    // Kept apart from the view's own address, which a web process that ends
    // takes with it: a page is brought back to where it was.
    const char* uri = webkit_web_view_get_uri(view);
    if (Window* w = impl->find_by_view(view); w != nullptr && uri != nullptr && *uri != '\0') w->last_uri = uri;
    impl->note_page_left();
}

gboolean on_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (!impl->hooks.focus_lost) return FALSE;
    for (auto& [label, w] : impl->windows)
        if (w->window == widget) {
            std::string copy = label;
            impl->hooks.focus_lost(copy);
            break;
        }
    return FALSE;
}

// Files dragged over a view whose window hands drops to the program: the
// shell claims the drag from WebKit and reports entered, moved, dropped and
// left. GTK sends a leave right before every drop, so a leave is reported
// only once the main loop is idle and no drop has started meanwhile.
void send_drag(Shell::Impl* impl, Window* w, DragDropEvent event) {
    if (impl->hooks.drag_drop) impl->hooks.drag_drop(w->label, event);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    Window* w = impl->find_by_view(WEBKIT_WEB_VIEW(widget));
    if (w == nullptr) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    const double scale = gtk_widget_get_scale_factor(widget);
    DragDropEvent event;
    event.kind = w->drag_inside ? DragDropEvent::Kind::moved : DragDropEvent::Kind::entered;
    event.x = x * scale;
    event.y = y * scale;
    w->drag_inside = true;
    w->drop_started = false;
    send_drag(impl, w, std::move(event));
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    Window* w = impl->find_by_view(WEBKIT_WEB_VIEW(widget));
    if (w == nullptr) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    struct Later {
        Shell::Impl* impl;
        std::string label;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
            auto* later = static_cast<Later*>(p);
            Window* w = later->impl->find(later->label);
            if (w != nullptr && w->drag_inside && !w->drop_started) {
                w->drag_inside = false;
                send_drag(later->impl, w, DragDropEvent{DragDropEvent::Kind::left, 0, 0, {}});
            }
            return G_SOURCE_REMOVE;
        },
        new Later{impl, w->label}, [](gpointer p) { delete static_cast<Later*>(p); });
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    Window* w = impl->find_by_view(WEBKIT_WEB_VIEW(widget));
    if (w == nullptr) return FALSE;
    const double scale = gtk_widget_get_scale_factor(widget);
    w->drop_started = true;
    w->drop_x = x * scale;
    w->drop_y = y * scale;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    Window* w = impl->find_by_view(WEBKIT_WEB_VIEW(widget));
    if (w == nullptr) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    DragDropEvent event;
    event.kind = DragDropEvent::Kind::dropped;
    event.x = w->drop_x;
    event.y = w->drop_y;
    if (glib::Strv uris{gtk_selection_data_get_uris(selection)}) {
        for (gchar** u = uris.get(); *u != nullptr; ++u)
            if (glib::Chars file{g_filename_from_uri(*u, nullptr, nullptr)}) event.paths.emplace_back(file.get());
    }
    gtk_drag_finish(context, !event.paths.empty(), FALSE, time);
    w->drag_inside = false;
    w->drop_started = false;
    send_drag(impl, w, std::move(event));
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

// A web process that ends without being asked to takes every page it drew
// with it. A browser shows the page again, and so does the shell: each view
// reloads where it was (the workspace's route lives in its address), and the
// workspace page learns it was brought back so it can tell the student. A
// page that keeps bringing its process down is reloaded only a few times.
constexpr std::size_t RELOADS_PER_SPELL = 3;
constexpr std::int64_t RELOAD_SPELL_MS = 120'000;
constexpr const char* RECOVERED_SCRIPT = "window.__tesselRecovered = true;";

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    Window* w = impl->find_by_view(view);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory"
                                                                          : "it was ended";
    log::error(MODULE, "the page of window " + (w ? w->label : std::string("?")) + " stopped: " + why);
    if (w == nullptr || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || impl->exiting) return;
    const std::int64_t now = Shell::Impl::steady_ms();
    std::erase_if(w->reloads, [now](std::int64_t at) { return now - at > RELOAD_SPELL_MS; });
    if (w->reloads.size() >= RELOADS_PER_SPELL) {
        log::error(MODULE, "the page of window " + w->label + " stopped " + std::to_string(w->reloads.size() + 1) +
                               " times in a short while; it is not reloaded again");
        return;
    }
    w->reloads.push_back(now);
    if (w->label == "main" && w->recovered_script == nullptr) {
        w->recovered_script = webkit_user_script_new(RECOVERED_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(w->content, w->recovered_script);
    }
    // Reloaded once the signal is over, from the main loop.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* label = static_cast<std::string*>(data);
            Shell* shell = Shell::instance();
            if (shell != nullptr) shell->reload(*label);
            return G_SOURCE_REMOVE;
        },
        new std::string(w->label), [](gpointer data) { delete static_cast<std::string*>(data); });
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

// The shell's own event commands; every window may use them.
bool Shell::Impl::route_plugin(const bridge::Invocation& call, const std::shared_ptr<bridge::Reply>& reply) {
    if (call.name != "plugin:event|emit" && call.name != "plugin:event|emit_to") return false;
    if (!manifest::check(manifest::grants(), call.name, call.label, call.label)) {
        reply->reject("The " + call.label + " window is not allowed to use " + call.name + ".");
        return true;
    }
    const Json& args = call.args;
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        reply->reject("An event needs a name.");
        return true;
    }
    Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    if (call.name == "plugin:event|emit") {
        const std::string& event = args["event"].get_ref<const std::string&>();
        if (call.label == "main" && event == PAINTED_EVENT) {
            note_first_paint(payload);
            start_waiting(call.label);
        }
        shell->emit(event, payload);
    } else {
        if (!args.contains("target") || !args["target"].is_string()) {
            reply->reject("An event sent to one window needs that window's label.");
            return true;
        }
        shell->emit_to(args["target"].get<std::string>(), args["event"].get<std::string>(), payload);
    }
    reply->resolve(nullptr);
    return true;
}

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
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(w->view, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(w->view, "notify::uri", G_CALLBACK(on_uri_changed), this);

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
    if (m_impl->idle_collect_timer != 0) g_source_remove(m_impl->idle_collect_timer);
    for (auto& request : m_impl->collect_queue)
        if (request->limit != 0) g_source_remove(request->limit);
    if (m_impl->collect_running && m_impl->collect_running->limit != 0) g_source_remove(m_impl->collect_running->limit);
    for (auto& [_, w] : m_impl->windows) w->alive->store(false);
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

void Shell::reload(const std::string& label) {
    Window* w = m_impl->find(label);
    if (w == nullptr || w->view == nullptr) return;
    if (w->last_uri.empty()) {
        log::info(MODULE, "window " + label + " reloads");
        webkit_web_view_reload(w->view);
        return;
    }
    log::info(MODULE, "window " + label + " reloads " + w->last_uri);
    webkit_web_view_load_uri(w->view, w->last_uri.c_str());
}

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

void Shell::emit(const std::string& event, const Json& payload) {
    Json wire{{"kind", "event"}, {"event", event}, {"payload", payload}};
    for (auto& [_, w] : m_impl->windows) m_impl->deliver(w.get(), wire);
}

void Shell::deliver(const std::string& label, const Json& wire) { m_impl->deliver(m_impl->find(label), wire); }

void Shell::deliver_text(const std::string& label, const std::string& wire_json) {
    m_impl->deliver_text(m_impl->find(label), wire_json);
}

void Shell::emit_to(const std::string& label, const std::string& event, const Json& payload) {
    m_impl->deliver(m_impl->find(label), Json{{"kind", "event"}, {"event", event}, {"payload", payload}});
}

int Shell::run(std::function<Result<void>()> setup) {
    if (auto ok = setup(); !ok) {
        log::error(MODULE, "start-up failed: " + ok.error().message);
        std::fprintf(stderr, "Tessel could not start: %s\n", ok.error().message.c_str());
        return 1;
    }
    log::info(MODULE, "start-up finished; running");
    m_impl->loop_running = true;
    gtk_main();
    m_impl->loop_running = false;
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
    exiting = true;
    if (loop_running) gtk_main_quit();
}

void Shell::exit(int code) { m_impl->request_exit(code); }

bool is_quit_key(unsigned keyval, unsigned state) {
    // X reports Super as Mod4 and GDK may add its own Super, Hyper and Meta
    // bits; Caps Lock and Num Lock (Mod2) are left out.
    constexpr unsigned MODIFIERS = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK | GDK_SUPER_MASK |
                                   GDK_HYPER_MASK | GDK_META_MASK;
    const unsigned held = state & MODIFIERS;
    return held == GDK_CONTROL_MASK && gdk_keyval_to_lower(keyval) == GDK_KEY_q;
}

const manifest::Context& Shell::context() const { return m_impl->context; }

std::chrono::milliseconds Shell::pages_quiet_for() const {
    return std::chrono::milliseconds(Impl::steady_ms() - m_impl->last_message_ms.load());
}

namespace {

constexpr const char* COLLECT_MESSAGE = "tessel-collect";
// A collection of a few hundred MiB takes well under a second; a caller that
// has had no answer by then is told so and moves on, while the web process
// may still be collecting.
constexpr guint COLLECT_LIMIT_MS = 10'000;

Json heap_json(GVariant* heap) {
    guint64 size = 0, capacity = 0, objects = 0;
    g_variant_get(heap, "(ttt)", &size, &capacity, &objects);
    return Json{{"size", size}, {"capacity", capacity}, {"objects", objects}};
}

// The module's reply: the heap before and after, and whether the engine ran a
// full collection (false where it lacks one and was only asked for one soon).
Result<Json> read_collected(WebKitUserMessage* reply, const GError* error) {
    GVariant* parameters = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("((ttt)(ttt)b)")))
        return fail("The web process did not collect its memory" +
                    (error != nullptr ? std::string(": ") + error->message + "." : std::string(".")));
    glib::Variant before(g_variant_get_child_value(parameters, 0));
    glib::Variant after(g_variant_get_child_value(parameters, 1));
    glib::Variant full(g_variant_get_child_value(parameters, 2));
    return Json{{"before", heap_json(before.get())},
                {"after", heap_json(after.get())},
                {"full", g_variant_get_boolean(full.get()) != FALSE}};
}

}  // namespace

// Answers the caller once: with the web process's reply, or when the limit passes.
void Shell::Impl::answer_collection(CollectRequest& request, Result<Json> result) {
    if (request.limit != 0) g_source_remove(std::exchange(request.limit, 0));
    if (auto done = std::exchange(request.done, nullptr)) done(std::move(result));
}

void Shell::Impl::queue_collection(std::string label, std::function<void(Result<Json>)> done, bool idle) {
    auto request = std::make_shared<CollectRequest>();
    request->label = std::move(label);
    request->done = std::move(done);
    request->idle = idle;
    request->limit = g_timeout_add(COLLECT_LIMIT_MS, [](gpointer data) -> gboolean {
        auto* request = static_cast<CollectRequest*>(data);
        request->limit = 0;
        if (Shell* shell = Shell::instance())
            shell->m_impl->answer_collection(*request, fail("The web process did not collect its memory in time."));
        return G_SOURCE_REMOVE;
    }, request.get());
    collect_queue.push_back(std::move(request));
    send_next_collection();
}

// One collection at a time: a page is frozen while its heap is collected, and
// a second request sent while the first still runs would freeze it again
// right after. The next request goes only once the web process has answered.
void Shell::Impl::send_next_collection() {
    while (!collect_running && !collect_queue.empty()) {
        auto request = std::move(collect_queue.front());
        collect_queue.pop_front();
        // A caller that has stopped waiting needs no collection; the idle rule
        // still has its own.
        if (!request->done && !request->idle) continue;
        Window* w = find(request->label);
        if (w == nullptr || w->view == nullptr) {
            if (request->idle) idle_collect.collected(std::chrono::milliseconds(steady_ms()), {});
            answer_collection(*request, fail("There is no window \"" + request->label + "\" to collect memory in."));
            continue;
        }
        collect_running = std::move(request);
        collect_started_ms = steady_ms();
        webkit_web_view_send_message_to_page(w->view, webkit_user_message_new(COLLECT_MESSAGE, nullptr), nullptr,
                                             &Impl::on_collected, nullptr);
    }
}

void Shell::Impl::on_collected(GObject* source, GAsyncResult* result, gpointer) {
    glib::ErrorPtr error;
    glib::Obj<WebKitUserMessage> reply(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, glib::out(error)));
    Shell* shell = Shell::instance();
    if (shell == nullptr) return;
    Impl* impl = shell->m_impl.get();
    auto request = std::exchange(impl->collect_running, nullptr);
    if (!request) return;
    const std::int64_t now = steady_ms();
    const std::chrono::milliseconds took(now - impl->collect_started_ms);
    Result<Json> collected = read_collected(reply.get(), error.get());
    if (collected && !collected->value("full", true) && !std::exchange(impl->collect_fallback_noted, true))
        log::warn(MODULE, "this WebKit has no full collection for the web process's module to run, so collections "
                          "fall back to asking the engine for one soon and trimming freed memory");
    if (took >= IdleCollect::SLOW)
        log::warn(MODULE, "a collection held the web process for " + std::to_string(took.count()) +
                              " ms; the next one waits longer");
    // Any slow collection, asked for by the idle rule or not, makes the idle
    // rule wait longer.
    impl->idle_collect.collected(std::chrono::milliseconds(now), took);
    impl->answer_collection(*request, std::move(collected));
    impl->send_next_collection();
    impl->schedule_collection();
}

void Shell::Impl::schedule_collection() {
    if (idle_collect_timer != 0) return;
    auto next = idle_collect.next_check();
    if (!next) return;
    const auto wait = std::max<std::int64_t>(0, next->count() - steady_ms());
    idle_collect_timer = g_timeout_add(static_cast<guint>(wait) + 1, [](gpointer data) -> gboolean {
        auto* impl = static_cast<Shell::Impl*>(data);
        impl->idle_collect_timer = 0;
        // Another collection is running or waiting: this one is looked at
        // again once that has been answered.
        if (impl->collect_running || !impl->collect_queue.empty()) return G_SOURCE_REMOVE;
        if (!impl->idle_collect.take_due(std::chrono::milliseconds(steady_ms()))) {
            impl->schedule_collection();
            return G_SOURCE_REMOVE;
        }
        // Every window's page lives in the one web process, so any view reaches it.
        std::string label = impl->find("main") != nullptr ? "main" : std::string();
        for (auto it = impl->windows.begin(); label.empty() && it != impl->windows.end(); ++it)
            if (it->second->view != nullptr) label = it->first;
        if (label.empty()) {
            impl->idle_collect.collected(std::chrono::milliseconds(steady_ms()), {});
            return G_SOURCE_REMOVE;
        }
        // The next one is scheduled once the web process has answered this one.
        impl->queue_collection(label, [](const Result<Json>& heap) {
            Shell* shell = Shell::instance();
            if (shell == nullptr) return;
            Impl* impl = shell->m_impl.get();
            if (!heap) {
                // A program without its module, or a web process that is gone
                // or too slow, fails every request alike: say so once.
                if (!std::exchange(impl->idle_collect_warned, true))
                    log::warn(MODULE, "no collection when idle: " + heap.error().message);
                return;
            }
            log::info(MODULE, "collected the web process's heap when idle: " +
                                  std::to_string(heap->at("after").value("size", 0ULL) >> 20) + " MiB live");
        }, true);
        return G_SOURCE_REMOVE;
    }, this);
}

void Shell::collect_garbage(const std::string& label, std::function<void(Result<Json>)> done) {
    m_impl->queue_collection(label, std::move(done), false);
}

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
