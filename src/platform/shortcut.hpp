#pragma once
// System-wide keyboard shortcuts, acting on key press only.
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tessel::platform {

class Shortcuts {
public:
    virtual ~Shortcuts() = default;
    // "CmdOrCtrl+Shift+O"-style accelerators; Cmd is Ctrl on Linux.
    virtual Result<void> register_shortcut(const std::string& accelerator, std::function<void()> on_press) = 0;
};

Shortcuts& desktop_shortcuts();

// "CmdOrCtrl+Shift+O" -> "<Ctrl><Shift>O"; an error for an accelerator we cannot read.
Result<std::string> to_keybinder(const std::string& accelerator);

// "Cmd+Q" -> {"Control", "q"}, the "shortcut" of a dbusmenu item; empty for an
// accelerator we cannot read.
std::vector<std::string> to_dbusmenu_shortcut(const std::string& accelerator);

}  // namespace tessel::platform
