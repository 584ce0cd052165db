// A quit that lets the pages keep what they hold first. Notes typed a moment
// before Ctrl+Q are still waiting in the page for their quiet spell; ending
// the loop at once would lose them. So every quit asks each loaded page to
// finish (the page's `__tesselBeforeQuit`, which resolves once its writes
// have landed) and ends the loop when all have answered, or when the time
// limit passes: a page that hangs never holds the quit up.
#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

#include "core/glib_ptr.hpp"
#include "shell/shell_impl.hpp"

namespace tessel::shell {
namespace {

// Long enough for a page to write a session's file; short enough that a quit
// still feels like one.
constexpr guint QUIT_WAIT_MS = 2000;

constexpr const char* BEFORE_QUIT =
    "if (typeof window.__tesselBeforeQuit === 'function') await window.__tesselBeforeQuit();\n"
    "return null;";

}  // namespace

struct QuitWait {
    Shell::Impl* impl = nullptr;
    int waiting = 0;
    bool done = false;
    guint limit = 0;
    glib::Obj<GCancellable> cancel{g_cancellable_new()};

    // Ends the wait once: the pages' late answers then change nothing.
    void end() {
        if (done) return;
        done = true;
        if (limit != 0) g_source_remove(std::exchange(limit, 0));
        g_cancellable_cancel(cancel.get());
        impl->finish_exit();
    }
};

namespace {

using Held = std::shared_ptr<QuitWait>;

void on_page_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Held> held(static_cast<Held*>(data));
    glib::ErrorPtr error;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, glib::out(error));
    if (value != nullptr) g_object_unref(value);
    QuitWait& wait = **held;
    if (wait.done) return;
    if (error != nullptr) log::warn(MODULE, "a page could not finish before the quit: " + glib::message_or(error, "no reason given"));
    if (--wait.waiting == 0) wait.end();
}

gboolean on_limit(gpointer data) {
    QuitWait& wait = **static_cast<Held*>(data);
    wait.limit = 0;
    log::warn(MODULE, "a page did not finish within " + std::to_string(QUIT_WAIT_MS) + " ms; quitting without it");
    wait.end();
    return G_SOURCE_REMOVE;
}

}  // namespace

void Shell::Impl::ask_pages_before_quit() {
    // Already waiting: that wait ends the loop, at the latest at its limit.
    if (quit_wait) return;
    auto wait = std::make_shared<QuitWait>();
    wait->impl = this;
    quit_wait = wait;
    for (auto& [label, w] : windows) {
        if (w->view == nullptr || !w->loaded) continue;
        ++wait->waiting;
        webkit_web_view_call_async_javascript_function(w->view, BEFORE_QUIT, -1, nullptr, nullptr, nullptr,
                                                       wait->cancel.get(), on_page_finished, new Held(wait));
    }
    if (wait->waiting == 0) {
        wait->end();
        return;
    }
    log::info(MODULE, "quitting once the pages have kept what they hold");
    wait->limit = g_timeout_add_full(G_PRIORITY_DEFAULT, QUIT_WAIT_MS, on_limit, new Held(wait),
                                     [](gpointer data) { delete static_cast<Held*>(data); });
}

void Shell::Impl::stop_waiting_for_pages() {
    if (auto wait = quit_wait) wait->end();
    else finish_exit();
}

void Shell::Impl::finish_exit() {
    exiting = true;
    if (loop_running) gtk_main_quit();
}

}  // namespace tessel::shell
