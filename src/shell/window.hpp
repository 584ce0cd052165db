#pragma once
// A window as the shell keeps it: its GTK window, its web view and what the
// shell's files note about it. Nothing outside src/shell includes this.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/bridge.hpp"

namespace tessel::shell {

// The shell's files log under one name.
inline constexpr const char* MODULE = "shell";

struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Grows with every new document, so a channel of an old page fails to send.
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    // The page load calls come from; what they started ends with it.
    std::shared_ptr<bridge::PageLife> page = std::make_shared<bridge::PageLife>();
    // The page went (a new document, a crash, the window closing): what it started ends.
    void page_ended() { std::exchange(page, std::make_shared<bridge::PageLife>())->end(); }
    bool drag_drop_enabled = true;
    // A focus-out waits to be checked (on_focus_out).
    bool focus_check_pending = false;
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
};

}  // namespace tessel::shell
