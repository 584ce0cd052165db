#pragma once
// The quitting flag and what a window event asks the shell to do.
#include <atomic>
#include <string_view>

namespace tessel::companion {

// Set on every exit request and never reset; while it is false, closing the
// workspace window only hides it.
extern std::atomic<bool> QUITTING;

inline void set_quitting() { QUITTING.store(true, std::memory_order_release); }
inline bool is_quitting() { return QUITTING.load(std::memory_order_acquire); }

enum class WindowEvent { close_requested, focus_lost, other };

enum class WindowAction {
    proceed,            // let the event take its course
    hide_main,          // cancel the close and hide "main" instead
    close_docked_body,  // post the notch's body-closed input (force clear)
    hide_popover,       // hide "pim-popover"
};

// Pure decision: the shell performs the action.
WindowAction decide_window_event(std::string_view label, WindowEvent event, bool quitting, bool popover_docked);

// The same decision with the process-wide quitting flag.
inline WindowAction on_window_event(std::string_view label, WindowEvent event, bool popover_docked) {
    return decide_window_event(label, event, is_quitting(), popover_docked);
}

}  // namespace tessel::companion
