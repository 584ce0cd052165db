// Accelerator texts ("CmdOrCtrl+Shift+O") in the forms the desktop services
// read: keybinder's "<Ctrl><Shift>O" for the global shortcut, and dbusmenu's
// list of key names for the shortcut a tray menu shows.
#include <algorithm>
#include <cctype>

#include "platform/shortcut.hpp"

namespace tessel::platform {
namespace {

// Modifiers are flags, so their order and any repeats in the text do not matter; key holds the
// single part that is not a modifier.
struct Accelerator {
    bool ctrl = false, shift = false, alt = false, super = false;
    std::string key;
};

Result<Accelerator> parse(const std::string& accelerator) {
    Accelerator out;
    size_t start = 0;
    // The <= test lets the part after the last '+' be read. For "Ctrl+Shift+O" (12 chars) the
    // parts are Ctrl, then Shift, then O, taken when find returns npos and plus becomes 12; start
    // then becomes 13 and the loop ends.
    while (start <= accelerator.size()) {
        size_t plus = accelerator.find('+', start);
        if (plus == std::string::npos) plus = accelerator.size();
        std::string part = accelerator.substr(start, plus - start);
        start = plus + 1;
        // An empty part rejects a leading, trailing or doubled '+', and also the empty text, so
        // "Ctrl++" cannot name the plus key.
        if (part.empty()) return fail("the shortcut " + accelerator + " is not one we can read");
        // Every spelling of Command maps to the same ctrl flag as Control.
        if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control" || part == "Cmd" ||
            part == "Command")
            out.ctrl = true;
        else if (part == "Shift")
            out.shift = true;
        else if (part == "Alt" || part == "Option")
            out.alt = true;
        else if (part == "Super" || part == "Meta")
            out.super = true;
        else if (out.key.empty())
            out.key = part;
        else
            return fail("the shortcut " + accelerator + " names two keys");
    }
    if (out.key.empty()) return fail("the shortcut " + accelerator + " names no key");
    return out;
}

}  // namespace

// Modifiers are always written in the order Ctrl, Shift, Alt, Super, then the key, so
// "Shift+CmdOrCtrl+O" gives "<Ctrl><Shift>O".
Result<std::string> to_keybinder(const std::string& accelerator) {
    auto a = parse(accelerator);
    if (!a) return std::unexpected(a.error());
    std::string out;
    if (a->ctrl) out += "<Ctrl>";
    if (a->shift) out += "<Shift>";
    if (a->alt) out += "<Alt>";
    if (a->super) out += "<Super>";
    return out + a->key;
}

std::vector<std::string> to_dbusmenu_shortcut(const std::string& accelerator) {
    auto a = parse(accelerator);
    // Text that cannot be read gives an empty list here rather than an error.
    if (!a) return {};
    std::vector<std::string> keys;
    // The order here is Control, Alt, Shift, Super, which differs from the keybinder order.
    if (a->ctrl) keys.emplace_back("Control");
    if (a->alt) keys.emplace_back("Alt");
    if (a->shift) keys.emplace_back("Shift");
    if (a->super) keys.emplace_back("Super");
    // Letters go by their key's name, which is the small letter.
    std::string key = a->key;
    // Only single-character keys are lowered: "O" becomes "o", while "F5" stays as it is.
    if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    keys.push_back(std::move(key));
    return keys;
}

}  // namespace tessel::platform
