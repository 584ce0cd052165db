// The web process that draws every page: its memory settings, the heap
// collections the shell asks of it, and what happens when it ends.
#include "shell/web_process.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"

namespace tessel::shell {

// Tessel stays open all day, so the web process must give back what a visit
// left behind. WebKit's own limit (3 GiB, first release at a third of it)
// never acts at our size, and without a release the process kept anywhere
// from 7 to 118 MiB more after six rounds of every page, as its collector
// happened to leave it. Past 300 MB WebKit now releases what it can spare
// (caches, a collection); it never ends the page. Its last resort, which
// throws away compiled code and collects while the page waits, comes only
// past 1,200 MB: at 480 MB a timetable of a million classes with a crowded
// week drawn (600 to 700 MB, all of it in use) froze the page for 2 to 5 s
// every 10 s, and the process stayed above the line all the same.
glib::Ptr<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> web_memory_pressure() {
    glib::Ptr<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> settings(
        webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(settings.get(), 1500);  // MB
    // The strict threshold first: WebKit refuses a conservative one that is not
    // below the strict one in force, and its default strict one is 0.5.
    webkit_memory_pressure_settings_set_strict_threshold(settings.get(), 0.8);        // 1,200 MB
    webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), 0.2);  // 300 MB
    webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 0.0);
    webkit_memory_pressure_settings_set_poll_interval(settings.get(), 10.0);  // seconds
    return settings;
}

namespace {

constexpr const char* RECOVERED_SCRIPT = "window.__tesselRecovered = true;";

// What the workspace window shows once it is no longer reloaded: a page of its
// own, with no script, so it cannot bring the process down in turn.
constexpr const char* STOPPED_PAGE = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Tessel</title>
<style>
:root { color-scheme: light dark; }
html, body { height: 100%; margin: 0; }
body { display: flex; align-items: center; justify-content: center; background: #f7f6f3; color: #2b2a27;
  font: 16px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; }
p { max-width: 30em; margin: 0 2em; text-align: center; }
@media (prefers-color-scheme: dark) { body { background: #1c1b19; color: #e8e6e1; } }
</style></head>
<body><p id="tessel-stopped">)";
constexpr const char* STOPPED_PAGE_END = "</p></body></html>";
// Said where the page was, so the student is not left with an empty window.
constexpr const char* STOPPED_SENTENCE =
    "Tessel stopped unexpectedly four times in two minutes, so it no longer reloads this window; "
    "quit Tessel and open it again to go on.";

}  // namespace

WebProcess::WebProcess(const Windows& windows, const bool& exiting)
    : m_windows(windows), m_exiting(exiting), m_cancel(g_cancellable_new()) {}

std::int64_t WebProcess::steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Window* WebProcess::find(const std::string& label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

Window* WebProcess::find(WebKitWebView* view) const {
    for (auto& [_, w] : m_windows)
        if (w->view == view) return w.get();
    return nullptr;
}

WebProcess::Recovery& WebProcess::recovery(const std::string& label) {
    return m_recovery.try_emplace(label, m_reload_spell).first->second;
}

void WebProcess::watch(Window& w) {
    recovery(w.label).content = w.content;
    g_signal_connect(w.view, "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

// The address changes with every page of the workspace (its routes live in
// the fragment), and the page left behind is garbage from then on.
void WebProcess::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* me = static_cast<WebProcess*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    if (Window* w = me->find(view); w != nullptr && uri != nullptr && *uri != '\0') {
        Recovery& r = me->recovery(w->label);
        if (!r.showing_notice) r.last_uri = uri;
    }
    me->m_idle.page_left(std::chrono::milliseconds(steady_ms()));
    me->schedule_idle_collection();
}

// The mark is for one load only: the page that was brought back. Left in
// place, every later load of the workspace would say the app had stopped.
void WebProcess::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* me = static_cast<WebProcess*>(self);
    if (event != WEBKIT_LOAD_FINISHED) return;
    Window* w = me->find(view);
    if (w == nullptr) return;
    Recovery& r = me->recovery(w->label);
    if (!r.marked) return;
    me->unmark(r);
    const char* uri = webkit_web_view_get_uri(view);
    log::info(MODULE, "window " + w->label + " is back at " + (uri != nullptr ? uri : ""));
}

void WebProcess::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* me = static_cast<WebProcess*>(self);
    Window* w = me->find(view);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory"
                                                                           : "it was ended";
    log::error(MODULE, "the page of window " + (w ? w->label : std::string("?")) + " stopped: " + why);
    // Whatever comes next (a reload, the notice, nothing) is another page.
    if (w != nullptr) w->page_ended();
    if (w == nullptr || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || me->m_exiting) return;
    me->terminated(*w, reason);
}

void WebProcess::forget(const std::string& label) {
    auto it = m_recovery.find(label);
    if (it == m_recovery.end()) return;
    if (it->second.timer != 0) g_source_remove(it->second.timer);
    m_recovery.erase(it);
}

// A web process that ends without being asked to takes every page it drew
// with it. A browser shows the page again, and so does the shell: each view
// reloads where it was (the workspace's route lives in its address), and the
// workspace page learns it was brought back so it can tell the student. A
// page that keeps bringing its process down is reloaded only a few times;
// then the window says so, and tries again once a spell has passed.
void WebProcess::terminated(Window& w, WebKitWebProcessTerminationReason) {
    Recovery& r = recovery(w.label);
    const auto now = std::chrono::milliseconds(steady_ms());
    switch (r.rule.crashed(now)) {
        case CrashReload::Step::reload:
            if (w.label == "main") mark_recovered(w, r);
            // Reloaded once the signal is over, from the main loop.
            reload_later(w.label, 0);
            return;
        case CrashReload::Step::give_up: {
            const auto wait = *r.rule.retry_at() - now;
            log::error(MODULE, "the page of window " + w.label + " stopped " +
                                   std::to_string(CrashReload::RELOADS_PER_SPELL + 1) +
                                   " times in a short while; it is tried again in " +
                                   std::to_string(wait.count() / 1000) + " s");
            unmark(r);
            if (r.timer != 0) g_source_remove(std::exchange(r.timer, 0));
            if (w.label == "main") show_notice(w, r);
            reload_later(w.label, wait.count());
            return;
        }
        case CrashReload::Step::wait:
            log::error(MODULE, "the page of window " + w.label + " waits for its next try");
            return;
    }
}

void WebProcess::reload_later(const std::string& label, std::int64_t delay_ms) {
    Recovery& r = recovery(label);
    if (r.timer != 0) return;
    struct Later {
        WebProcess* me;
        std::string label;
    };
    r.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay_ms)),
        [](gpointer data) -> gboolean {
            auto* later = static_cast<Later*>(data);
            Recovery& r = later->me->recovery(later->label);
            r.timer = 0;
            if (r.rule.retry_at()) {
                r.rule.retried();
                Window* w = later->me->find(later->label);
                if (w != nullptr && w->label == "main") later->me->mark_recovered(*w, r);
                log::info(MODULE, "window " + later->label + " tries its page again");
            }
            later->me->reload(later->label);
            return G_SOURCE_REMOVE;
        },
        new Later{this, label}, [](gpointer data) { delete static_cast<Later*>(data); });
}

void WebProcess::mark_recovered(Window& w, Recovery& r) {
    if (r.marked) return;
    r.marked.reset(webkit_user_script_new(RECOVERED_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(w.content, r.marked.get());
}

void WebProcess::unmark(Recovery& r) {
    if (!r.marked) return;
    if (r.content != nullptr) webkit_user_content_manager_remove_script(r.content, r.marked.get());
    r.marked.reset();
}

// Shown as the window's own address, so what the window holds is still the
// page where the student was, and the try after the spell reloads it.
void WebProcess::show_notice(Window& w, Recovery& r) {
    r.showing_notice = true;
    const std::string page = std::string(STOPPED_PAGE) + STOPPED_SENTENCE + STOPPED_PAGE_END;
    const std::string uri = r.last_uri.empty() ? std::string(ORIGIN) + "/index.html" : r.last_uri;
    webkit_web_view_load_alternate_html(w.view, page.c_str(), uri.c_str(), nullptr);
    log::info(MODULE, "window " + w.label + " says why it stopped");
}

void WebProcess::reload(const std::string& label) {
    Window* w = find(label);
    if (w == nullptr || w->view == nullptr) return;
    Recovery& r = recovery(label);
    r.showing_notice = false;
    if (r.last_uri.empty()) {
        log::info(MODULE, "window " + label + " reloads");
        webkit_web_view_reload(w->view);
        return;
    }
    log::info(MODULE, "window " + label + " reloads " + r.last_uri);
    webkit_web_view_load_uri(w->view, r.last_uri.c_str());
}

void WebProcess::note_activity() { m_idle.activity(std::chrono::milliseconds(steady_ms())); }

// --- Collections -------------------------------------------------------------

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

struct WebProcess::CollectRequest {
    std::string label;
    std::function<void(Result<Json>)> done;
    guint limit = 0;
    bool idle = false;
    ~CollectRequest() {
        if (limit != 0) g_source_remove(limit);
    }
    // Answers the caller once: with the web process's reply, or when the limit passes.
    void answer(Result<Json> result) {
        if (limit != 0) g_source_remove(std::exchange(limit, 0));
        if (auto call = std::exchange(done, nullptr)) call(std::move(result));
    }
};

WebProcess::~WebProcess() {
    g_cancellable_cancel(m_cancel.get());
    for (auto& [_, w] : m_windows)
        if (w->view != nullptr) g_signal_handlers_disconnect_by_data(w->view, this);
    if (m_idle_timer != 0) g_source_remove(m_idle_timer);
    for (auto& [_, r] : m_recovery)
        if (r.timer != 0) g_source_remove(r.timer);
}

void WebProcess::collect(std::string label, std::function<void(Result<Json>)> done) {
    queue_collection(std::move(label), std::move(done), false);
}

void WebProcess::queue_collection(std::string label, std::function<void(Result<Json>)> done, bool idle) {
    auto request = std::make_shared<CollectRequest>();
    request->label = std::move(label);
    request->done = std::move(done);
    request->idle = idle;
    // The request is held in the queue or as the running one until answered,
    // and its destructor removes the limit, so the limit never outlives it.
    request->limit = g_timeout_add(COLLECT_LIMIT_MS, [](gpointer data) -> gboolean {
        auto* request = static_cast<CollectRequest*>(data);
        request->limit = 0;
        request->answer(fail("The web process did not collect its memory in time."));
        return G_SOURCE_REMOVE;
    }, request.get());
    m_queue.push_back(std::move(request));
    send_next_collection();
}

// One collection at a time: a page is frozen while its heap is collected, and
// a second request sent while the first still runs would freeze it again
// right after. The next request goes only once the web process has answered.
void WebProcess::send_next_collection() {
    while (!m_running && !m_queue.empty()) {
        auto request = std::move(m_queue.front());
        m_queue.pop_front();
        // A caller that has stopped waiting needs no collection; the idle rule
        // still has its own.
        if (!request->done && !request->idle) continue;
        Window* w = find(request->label);
        if (w == nullptr || w->view == nullptr) {
            if (request->idle) m_idle.lost();
            request->answer(fail("There is no window \"" + request->label + "\" to collect memory in."));
            continue;
        }
        m_running = std::move(request);
        m_running_since_ms = steady_ms();
        struct Sent {
            WebProcess* me;
            glib::Obj<GCancellable> cancel;
        };
        auto* sent = new Sent{this, glib::Obj<GCancellable>(G_CANCELLABLE(g_object_ref(m_cancel.get())))};
        webkit_web_view_send_message_to_page(
            w->view, webkit_user_message_new(COLLECT_MESSAGE, nullptr), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
                // This owner is gone (the program is ending): nothing to tell.
                if (g_cancellable_is_cancelled(sent->cancel.get())) {
                    glib::Obj<WebKitUserMessage>(
                        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
                    return;
                }
                sent->me->collected(WEBKIT_WEB_VIEW(source), result);
            },
            sent);
    }
}

void WebProcess::collected(WebKitWebView* view, GAsyncResult* result) {
    glib::ErrorPtr error;
    glib::Obj<WebKitUserMessage> reply(webkit_web_view_send_message_to_page_finish(view, result, glib::out(error)));
    auto request = std::exchange(m_running, nullptr);
    if (!request) return;
    const std::int64_t now = steady_ms();
    const std::chrono::milliseconds took(now - m_running_since_ms);
    Result<Json> heap = read_collected(reply.get(), error.get());
    if (heap && !heap->value("full", true) && !std::exchange(m_fallback_noted, true))
        log::warn(MODULE, "this WebKit has no full collection for the web process's module to run, so collections "
                          "fall back to asking the engine for one soon and trimming freed memory");
    if (!heap) {
        // No answer: the web process ended mid-collection, or has no module.
        // Either way no page was held, and a new process must not wait out a
        // rest for a collection that never ran.
        m_idle.lost();
    } else {
        if (took >= IdleCollect::SLOW)
            log::warn(MODULE, "a collection held the web process for " + std::to_string(took.count()) +
                                  " ms; the next one waits longer");
        // Any slow collection, asked for by the idle rule or not, makes the
        // idle rule wait longer.
        m_idle.collected(std::chrono::milliseconds(now), took);
    }
    request->answer(std::move(heap));
    send_next_collection();
    schedule_idle_collection();
}

void WebProcess::schedule_idle_collection() {
    if (m_idle_timer != 0) return;
    auto next = m_idle.next_check();
    if (!next) return;
    const auto wait = std::max<std::int64_t>(0, next->count() - steady_ms());
    m_idle_timer = g_timeout_add(static_cast<guint>(wait) + 1, [](gpointer data) -> gboolean {
        auto* me = static_cast<WebProcess*>(data);
        me->m_idle_timer = 0;
        me->start_idle_collection();
        return G_SOURCE_REMOVE;
    }, this);
}

void WebProcess::start_idle_collection() {
    // Another collection is running or waiting: this one is looked at again
    // once that has been answered.
    if (m_running || !m_queue.empty()) return;
    if (!m_idle.take_due(std::chrono::milliseconds(steady_ms()))) {
        schedule_idle_collection();
        return;
    }
    // Every window's page lives in the one web process, so any view reaches it.
    std::string label = find("main") != nullptr ? "main" : std::string();
    for (auto it = m_windows.begin(); label.empty() && it != m_windows.end(); ++it)
        if (it->second->view != nullptr) label = it->first;
    if (label.empty()) {
        m_idle.lost();
        return;
    }
    // The next one is scheduled once the web process has answered this one.
    queue_collection(label, [this](const Result<Json>& heap) {
        if (!heap) {
            // A program without its module, or a web process that is gone
            // or too slow, fails every request alike: say so once.
            if (!std::exchange(m_idle_warned, true))
                log::warn(MODULE, "no collection when idle: " + heap.error().message);
            return;
        }
        log::info(MODULE, "collected the web process's heap when idle: " +
                              std::to_string(heap->at("after").value("size", 0ULL) >> 20) + " MiB live");
    }, true);
}

}  // namespace tessel::shell
