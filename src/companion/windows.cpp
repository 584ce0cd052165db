#include "companion/windows.hpp"

namespace tessel::companion {

std::atomic<bool> QUITTING{false};

WindowAction decide_window_event(std::string_view label, WindowEvent event, bool quitting, bool popover_docked) {
    // The workspace window's close button only hides it until Tessel is really quitting.
    if (event == WindowEvent::close_requested && label == "main" && !quitting) return WindowAction::hide_main;
    if (event == WindowEvent::focus_lost && label == "pim-popover")
        return popover_docked ? WindowAction::close_docked_body : WindowAction::hide_popover;
    return WindowAction::proceed;
}

}  // namespace tessel::companion
