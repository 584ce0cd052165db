#pragma once
// Capturing one window the student picks, and scaling the picture down.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/result.hpp"

namespace tessel::platform {

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // Whether this application may record the screen.
    virtual bool preflight() = 0;
    // Asks for that permission where the desktop has such a thing.
    virtual void request_access() = 0;
    // Main thread. Lets the student pick a window, then writes it as a PNG to
    // `png`, a new file. `done` runs once, on the main thread: success with no
    // file when the student cancelled, an error when the capture failed. A
    // student who picks nothing within `limit` has cancelled.
    virtual void pick_window(const std::filesystem::path& png, std::chrono::milliseconds limit,
                             std::function<void(Result<void>)> done) = 0;
    // Any thread. Scales the PNG in place so that its longer side is at most
    // `longest` pixels, keeping its proportions; smaller pictures stay as they are.
    virtual Result<void> shrink(const std::filesystem::path& png, int longest) = 0;
};

// An X11 crosshair pick on the root window, captured with GDK, scaled with
// GdkPixbuf. Linux asks no per-application screen permission: preflight is true.
std::shared_ptr<ScreenCapture> desktop_screen_capture();

}  // namespace tessel::platform
