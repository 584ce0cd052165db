/*
 * Tests decide_window_event as a pure table of label, event, quitting and docked giving an action,
 * and on_window_event, which uses the process-wide quitting flag instead of a parameter.
 */
#include "companion/windows.hpp"

#include <gtest/gtest.h>

using namespace tessel::companion;

// Labels match exactly, so "Main" gets proceed where "main" is hidden. A popover that loses focus
// closes the docked body whenever docked is set, quitting or not.
TEST(WindowEvents, DecisionTable) {
    struct Case {
        const char* label;
        WindowEvent event;
        bool quitting;
        bool docked;
        WindowAction action;
    };
    const Case cases[] = {
        {"main", WindowEvent::close_requested, false, false, WindowAction::hide_main},
        {"main", WindowEvent::close_requested, true, false, WindowAction::proceed},
        {"Main", WindowEvent::close_requested, false, false, WindowAction::proceed},
        {"pim-orb", WindowEvent::close_requested, false, false, WindowAction::proceed},
        {"pim-popover", WindowEvent::focus_lost, false, false, WindowAction::hide_popover},
        {"pim-popover", WindowEvent::focus_lost, false, true, WindowAction::close_docked_body},
        {"pim-popover", WindowEvent::focus_lost, true, true, WindowAction::close_docked_body},
        {"main", WindowEvent::focus_lost, false, false, WindowAction::proceed},
        {"pim-orb", WindowEvent::focus_lost, false, true, WindowAction::proceed},
        {"main", WindowEvent::other, false, false, WindowAction::proceed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_window_event(c.label, c.event, c.quitting, c.docked), c.action)
            << c.label << " " << static_cast<int>(c.event) << " quitting=" << c.quitting;
}

TEST(WindowEvents, QuittingFlagStaysSetAndLetsMainClose) {
    // The flag is never reset, so in a repeated run it may already be set.
    if (!is_quitting()) {
        EXPECT_EQ(on_window_event("main", WindowEvent::close_requested, false), WindowAction::hide_main);
    }
    // Setting the flag twice keeps it set; there is no call to clear it.
    set_quitting();
    EXPECT_TRUE(is_quitting());
    EXPECT_EQ(on_window_event("main", WindowEvent::close_requested, false), WindowAction::proceed);
    set_quitting();
    EXPECT_TRUE(is_quitting());
}
