// The web process that draws every page: its memory settings, the heap
// collections the shell asks of it, and what happens when it ends.
#include <algorithm>

#include "shell/shell_impl.hpp"

namespace tessel::shell {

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

namespace {

// A web process that ends without being asked to takes every page it drew
// with it. A browser shows the page again, and so does the shell: each view
// reloads where it was (the workspace's route lives in its address), and the
// workspace page learns it was brought back so it can tell the student. A
// page that keeps bringing its process down is reloaded only a few times.
constexpr std::size_t RELOADS_PER_SPELL = 3;
constexpr std::int64_t RELOAD_SPELL_MS = 120'000;
constexpr const char* RECOVERED_SCRIPT = "window.__tesselRecovered = true;";

}  // namespace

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

}  // namespace tessel::shell
