#pragma once
// How the desktop knows Tessel's windows: the window class that the installed
// desktop entry's StartupWMClass names, so launchers and task lists group
// every window under the application, and the default window icon, drawn at
// the sizes a desktop asks for.
#include <string>

#include "manifest/config.hpp"

namespace tessel::shell {

// The X11 class hint (WM_CLASS) every window of the program carries:
// instance "tessel", class "Tessel", whatever the program file is called.
struct WindowClass {
    std::string instance, klass;
};
WindowClass window_class(const manifest::Config& config);

// Before the toolkit starts: names the program for the window class.
void name_program(const manifest::Config& config);
// After the toolkit has started: the icon every window shows by default.
void set_default_window_icon();

}  // namespace tessel::shell
