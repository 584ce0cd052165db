#include "words/words.hpp"

#include <array>

namespace tessel::words {
namespace {

struct Word {
    std::string_view mac;
    std::string_view here;
    bool key = false;  // a modifier symbol: joined to the key after it with "+"
};

// Longer phrases come before the words they contain: the first entry that
// matches at a position wins.
constexpr std::array TABLE{
    Word{"Show in Finder", "Show in Files"},
    Word{"System Settings", "Settings"},
    Word{"the Finder", "the file manager"},
    Word{"The Finder", "The file manager"},
    Word{"Finder", "the file manager"},
    Word{"macOS Keychain", "keyring"},
    Word{"Keychain", "keyring"},
    Word{"macOS", "the system"},
    Word{"this Mac", "this computer"},
    Word{"This Mac", "This computer"},
    Word{"Mac", "computer"},
    Word{"Quick Look", "the previewer"},
    // Pim's homes: the notch panel hangs from the top of a Linux screen as a
    // pill, and the menu-bar item sits in the tray.
    Word{"menu bar", "tray"},
    Word{"menu-bar", "tray"},
    Word{"Menu-bar", "Tray"},
    Word{"Menu bar", "Tray"},
    Word{"notch", "pill"},
    Word{"Notch", "Pill"},
    Word{"\u2318", "Ctrl", true},   // ⌘
    Word{"\u2325", "Alt", true},    // ⌥
    Word{"\u21e7", "Shift", true},  // ⇧
    Word{"\u21b5", "Enter"},        // ↵
};

bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A key after a modifier: a letter or digit, or a symbol key (any non-ASCII
// character, such as another modifier or an arrow).
bool key_char(char c) { return word_char(c) || static_cast<unsigned char>(c) >= 0x80; }

// Whether text written so far ends where a sentence may begin.
bool sentence_start(const std::string& out) {
    size_t end = out.size();
    while (end > 0 && out[end - 1] == ' ') --end;
    if (end == 0) return true;
    const char last = out[end - 1];
    return last == '.' || last == '!' || last == '?' || last == '\n';
}

}  // namespace

std::string platform_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    size_t i = 0;
    while (i < text.size()) {
        const Word* hit = nullptr;
        for (const Word& w : TABLE) {
            if (text.compare(i, w.mac.size(), w.mac) != 0) continue;
            if (!w.key) {
                const size_t after = i + w.mac.size();
                if (i > 0 && word_char(text[i - 1])) continue;
                if (after < text.size() && word_char(text[after])) continue;
            }
            hit = &w;
            break;
        }
        if (hit == nullptr) {
            out.push_back(text[i++]);
            continue;
        }
        const size_t from = out.size();
        const bool capital = sentence_start(out);
        out.append(hit->here);
        if (capital && out[from] >= 'a' && out[from] <= 'z') out[from] = static_cast<char>(out[from] - 'a' + 'A');
        i += hit->mac.size();
        if (hit->key && i < text.size() && key_char(text[i])) out.push_back('+');
    }
    return out;
}

}  // namespace tessel::words
