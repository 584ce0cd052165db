#pragma once
// What the shell's files share: the shell's private state and the handlers
// one file installs for another (a window as the shell keeps it is in
// window.hpp). Nothing
// outside src/shell includes this.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/glib_ptr.hpp"
#include "core/log.hpp"
#include "shell/shell.hpp"
#include "shell/web_process.hpp"
#include "shell/window.hpp"

namespace tessel::shell {

inline constexpr const char* HANDLER = "tessel";

// JSON text for embedding in a script: escape the two line separators JSON
// allows in strings but older JavaScript parsers do not.
std::string script_json(const std::string& s);

// A quit waiting for the pages (quit.cpp).
struct QuitWait;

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
    // Tells the program, then ends the loop with this code once the pages
    // have kept what they hold (quit.cpp).
    void request_exit(int code);
    std::shared_ptr<QuitWait> quit_wait;
    void ask_pages_before_quit();
    void stop_waiting_for_pages();
    void finish_exit();
    // When the last page message arrived, in steady-clock milliseconds.
    std::atomic<std::int64_t> last_message_ms{steady_ms()};
    // Collections of its heap and the pages brought back after it ends.
    // After `windows`, so it goes first and finds them still there.
    WebProcess web_process{windows, exiting};
    void note_activity() { web_process.note_activity(); }

    static std::int64_t steady_ms() { return WebProcess::steady_ms(); }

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
        run_receive(w, receive_script(message_json));
    }
    // The script that hands one message to a page's receiver; an event for
    // every window is written once and run in each.
    static std::string receive_script(const std::string& message_json) {
        return "window.__tessel&&window.__tessel.receive(" + script_json(message_json) + ")";
    }
    void run_receive(Window* w, const std::string& script) {
        if (w == nullptr || w->view == nullptr) return;
        note_activity();
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    Result<Window*> build_window(const WindowSpec& spec);
    bool route_plugin(const bridge::Invocation& call, const std::shared_ptr<bridge::Reply>& reply);
};

// The page bridge and the application's scheme (transport.cpp).
gboolean on_script_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data);
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

// Files dragged over a window that hands drops to the program (drag_drop.cpp).
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data);
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer data);
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data);
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                           guint info, guint time, gpointer data);

}  // namespace tessel::shell
