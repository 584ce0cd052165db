#pragma once
// Everything the notch panel needs from the rest of the application, in one
// interface: the panel never touches the shell, the persona's web-view windows
// or the event bus itself. The application implements it once; tests fake it.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "notch/drop.hpp"
#include "notch/shared.hpp"

namespace tessel::notch {

// A platform window handed from the application to the panel (on Linux the
// popover's GtkWindow); the panel only passes it back to its own platform code.
struct NativeWindow {
    void* handle = nullptr;
    bool operator==(const NativeWindow&) const = default;
};

class Host {
public:
    virtual ~Host() = default;
    // The persona preferences, read fresh from the settings.
    virtual PersonaPrefs prefs() = 0;
    // Shows the floating orb at its remembered spot, or hides it.
    virtual void set_orb(bool on) = 0;
    // The window that carries "pim-popover"; none without one.
    virtual std::optional<NativeWindow> popover() = 0;
    virtual void show_popover() = 0;  // show, then focus
    virtual void hide_popover() = 0;
    virtual void dock(bool docked) = 0;                  // "pim://dock" to "pim-popover"
    virtual void dropped(const Held& held) = 0;          // "pim://dropped" to "pim-popover"
    virtual void intent(const Json& value) = 0;          // "pim://intent" to "main"
    virtual void show_main() = 0;
    // Files the path on a thread of its own; the outcome comes back through
    // notch::filed. Returns at once.
    virtual void file(const std::filesystem::path& path, const std::optional<std::string>& unit) = 0;
    // Toggles "pim-popover" under a rectangle in the shell's points (origin at
    // the top left of the primary screen, y downwards).
    virtual void popover_under(double x, double y, double width, double height) = 0;
    virtual void home_changed() = 0;                     // "pim://home" to "main"
    virtual void said(const std::string& text, bool bad) = 0;  // "pim://said" to "pim-popover"
};

}  // namespace tessel::notch
