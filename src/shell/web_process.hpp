#pragma once
// The web process that draws every page, as the shell looks after it: the
// heap collections asked of it (one at a time, and by the idle rule), and the
// pages brought back after it ends unasked. One owner for that state, so the
// rest of the shell only tells it what happened: input, page messages, a new
// window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/glib_ptr.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/crash_reload.hpp"
#include "shell/idle_collect.hpp"

namespace tessel::shell {

struct Window;

// WebKit's memory settings for the web process (given to the web context).
glib::Ptr<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> web_memory_pressure();

class WebProcess {
public:
    using Windows = std::map<std::string, std::unique_ptr<Window>>;

    // `windows` and `exiting` are the shell's and outlive this owner; a web
    // process that ends while the program is ending is not brought back.
    WebProcess(const Windows& windows, const bool& exiting);
    ~WebProcess();
    WebProcess(const WebProcess&) = delete;
    WebProcess& operator=(const WebProcess&) = delete;

    // How long a window waits, once its page stopped too often, before it is
    // tried again (for windows watched from now on).
    void set_reload_spell(CrashReload::Clock spell) { m_reload_spell = spell; }
    // Follows a new window's view: its address, its loads and its process's end.
    void watch(Window& w);
    // A window is closing: its way back goes with it.
    void forget(const std::string& label);
    // Input, a page message or one delivered to a page: the idle rule waits.
    void note_activity();
    // Loads the window's page again where it was.
    void reload(const std::string& label);
    // A full collection of the heap, for a caller (see Shell::collect_garbage).
    void collect(std::string label, std::function<void(Result<Json>)> done);

    static std::int64_t steady_ms();

private:
    struct CollectRequest;
    // A window's way back after its process ended.
    struct Recovery {
        explicit Recovery(CrashReload::Clock spell) : rule(spell) {}
        CrashReload rule;
        // Kept apart from the view's own address, which a web process that
        // ends takes with it.
        std::string last_uri;
        // The script that tells the reloaded workspace page it was brought
        // back, until the load it is for has finished.
        glib::Ptr<WebKitUserScript, webkit_user_script_unref> marked;
        WebKitUserContentManager* content = nullptr;
        // The reload after a crash, or the try once a spell has passed.
        guint timer = 0;
        // The window shows why it stopped, not a page of ours.
        bool showing_notice = false;
    };

    Window* find(const std::string& label) const;
    Window* find(WebKitWebView* view) const;
    Recovery& recovery(const std::string& label);

    static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

    void terminated(Window& w, WebKitWebProcessTerminationReason reason);
    void reload_later(const std::string& label, std::int64_t delay_ms);
    void mark_recovered(Window& w, Recovery& r);
    void unmark(Recovery& r);
    void show_notice(Window& w, Recovery& r);

    void queue_collection(std::string label, std::function<void(Result<Json>)> done, bool idle);
    void send_next_collection();
    void collected(WebKitWebView* view, GAsyncResult* result);
    void schedule_idle_collection();
    void start_idle_collection();

    const Windows& m_windows;
    const bool& m_exiting;
    CrashReload::Clock m_reload_spell = CrashReload::SPELL;
    std::map<std::string, Recovery> m_recovery;

    // Collections of the heap once a page is left and all is quiet.
    IdleCollect m_idle;
    guint m_idle_timer = 0;
    bool m_idle_warned = false;
    // Collections asked for and not yet sent, and the one the web process is
    // running; a caller is answered by the reply or by its time limit.
    std::deque<std::shared_ptr<CollectRequest>> m_queue;
    std::shared_ptr<CollectRequest> m_running;
    std::int64_t m_running_since_ms = 0;
    bool m_fallback_noted = false;
    // Cancelled when this owner goes, so a late reply finds nothing of it.
    glib::Obj<GCancellable> m_cancel;
};

}  // namespace tessel::shell
