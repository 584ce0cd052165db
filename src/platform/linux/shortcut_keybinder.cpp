// System-wide shortcuts through keybinder (an X11 key grab).
#include <keybinder.h>

#include <map>
#include <memory>

#include "platform/shortcut.hpp"

namespace tessel::platform {

Result<std::string> to_keybinder(const std::string& accelerator) {
    std::string out;
    std::string key;
    size_t start = 0;
    while (start <= accelerator.size()) {
        size_t plus = accelerator.find('+', start);
        if (plus == std::string::npos) plus = accelerator.size();
        std::string part = accelerator.substr(start, plus - start);
        start = plus + 1;
        if (part.empty()) return fail("the shortcut " + accelerator + " is not one we can read");
        if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control" || part == "Cmd" ||
            part == "Command")
            out += "<Ctrl>";
        else if (part == "Shift")
            out += "<Shift>";
        else if (part == "Alt" || part == "Option")
            out += "<Alt>";
        else if (part == "Super" || part == "Meta")
            out += "<Super>";
        else if (key.empty())
            key = part;
        else
            return fail("the shortcut " + accelerator + " names two keys");
    }
    if (key.empty()) return fail("the shortcut " + accelerator + " names no key");
    return out + key;
}

namespace {

class KeybinderShortcuts final : public Shortcuts {
public:
    Result<void> register_shortcut(const std::string& accelerator, std::function<void()> on_press) override {
        auto keystring = to_keybinder(accelerator);
        if (!keystring) return std::unexpected(keystring.error());
        if (!m_initialised) {
            keybinder_init();
            // Cooked accelerators compare the key after the modifiers it
            // consumed are taken away: Shift+O becomes a capital O with no
            // Shift, so a combination with Shift never matches its grab.
            // Raw key codes and modifiers match what was grabbed.
            keybinder_set_use_cooked_accelerators(FALSE);
            m_initialised = true;
        }
        auto handler = std::make_unique<std::function<void()>>(std::move(on_press));
        if (!keybinder_bind(keystring->c_str(),
                            +[](const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); },
                            handler.get()))
            return fail("the key combination is already taken or cannot be grabbed");
        m_handlers[*keystring] = std::move(handler);
        return {};
    }

private:
    bool m_initialised = false;
    std::map<std::string, std::unique_ptr<std::function<void()>>> m_handlers;
};

}  // namespace

Shortcuts& desktop_shortcuts() {
    static KeybinderShortcuts shortcuts;
    return shortcuts;
}

}  // namespace tessel::platform
