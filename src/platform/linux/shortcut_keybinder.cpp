// System-wide shortcuts through keybinder (an X11 key grab).
#include <keybinder.h>

#include <map>
#include <memory>

#include "platform/shortcut.hpp"

namespace tessel::platform {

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
