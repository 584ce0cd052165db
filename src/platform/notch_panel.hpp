#pragma once
// The notch panel on the desktop: a borderless window that never takes focus,
// kept above other windows and hanging from the top edge of the primary
// screen, drawn with Cairo, with the screens, the pointer and main-loop
// timers the chassis needs. X11 only.
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "notch/chassis.hpp"

namespace tessel::platform {

// Set to "WIDTHxHEIGHT" (points), it gives the primary screen a notch of that
// size, found by the same rule as a real one.
inline constexpr const char* SIMULATED_NOTCH_VARIABLE = "TESSEL_SIMULATED_NOTCH";

struct NotchPanelHooks {
    std::function<void()> haptic_alignment;
};

// Builds the panel's window, hidden. Fails without an X11 display.
Result<std::unique_ptr<notch::Platform>> build_notch_panel(NotchPanelHooks hooks);

}  // namespace tessel::platform
