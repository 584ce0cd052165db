/*
 * Checks tessel::shell::is_quit_key against a table of key presses, each giving a keysym, a
 * modifier mask and whether that press should quit; one loop reports any mismatch under the row's
 * name.
 */
#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace {

// X keysyms and GDK modifier bits, written out so the test needs no GTK headers.
constexpr unsigned KEY_Q = 0x71, KEY_SHIFT_Q = 0x51, KEY_W = 0x77;
constexpr unsigned SHIFT = 1u << 0, CAPS = 1u << 1, CONTROL = 1u << 2, ALT = 1u << 3, NUM_LOCK = 1u << 4,
                   MOD4 = 1u << 6, SUPER = 1u << 26;

struct Case {
    const char* name;
    unsigned keyval;
    unsigned state;
    bool quits;
};

TEST(QuitKey, OnlyCtrlQQuits) {
    // Caps Lock turns the keysym into capital Q, and Ctrl+Shift+Q does the same. The rows
    // therefore require the Shift bit, not the keysym, to tell them apart, while the Caps Lock and
    // Num Lock bits are ignored.
    const Case cases[] = {
        {"Ctrl+Q", KEY_Q, CONTROL, true},
        {"Ctrl+Q with Caps Lock on", KEY_SHIFT_Q, CONTROL | CAPS, true},
        {"Ctrl+Q with Num Lock on", KEY_Q, CONTROL | NUM_LOCK, true},
        {"Q alone, typed into a page", KEY_Q, 0, false},
        {"Ctrl+Shift+Q", KEY_SHIFT_Q, CONTROL | SHIFT, false},
        {"Ctrl+Alt+Q", KEY_Q, CONTROL | ALT, false},
        {"Super+Ctrl+Q as X reports it", KEY_Q, CONTROL | MOD4, false},
        {"Super+Ctrl+Q as GDK names it", KEY_Q, CONTROL | SUPER | MOD4, false},
        {"Ctrl+W", KEY_W, CONTROL, false},
    };
    for (const Case& c : cases) EXPECT_EQ(tessel::shell::is_quit_key(c.keyval, c.state), c.quits) << c.name;
}

}  // namespace
