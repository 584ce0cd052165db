#pragma once
// What commands need of the running application. The app installs its host once
// at start-up; tests install fakes. Without a host, such commands reject.
#include <memory>

#include "companion/placement.hpp"

namespace tessel::commands {

// The exit code that asks the shell to start the program again once its loop ends.
inline constexpr int RESTART_EXIT_CODE = 2147483647;

class Host {
public:
    virtual ~Host() = default;
    // Marks the process to start again and posts an exit request with
    // RESTART_EXIT_CODE to the event loop. False when the loop is already gone.
    virtual bool request_restart() = 0;
    // Runs the shell's exit clean-up and starts the program again at once.
    virtual void restart_now() = 0;
    // Shows, unminimises and focuses "main", in that order; each step's failure
    // is dropped, and without a "main" window nothing happens.
    virtual void show_main() = 0;
    // The persona's windows, for the commands that run on the main thread;
    // null when there are none (a tool without windows).
    virtual companion::WindowOps* windows() { return nullptr; }
    // Quits as the tray's "Quit Tessel" does, once the call has been answered.
    virtual void request_quit() {}
    // Sends "pim://nudge", without payload, to every window.
    virtual void nudge() {}
};

void set_host(std::shared_ptr<Host> host);
std::shared_ptr<Host> host();

}  // namespace tessel::commands
