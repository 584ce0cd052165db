#include "settings/text.hpp"

#include <cstdint>
#include <optional>

#include "net_guard/text.hpp"

namespace tessel::settings {
namespace {

struct Decoded {
    char32_t cp;
    std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of the text (no overlong
// forms, no surrogates, nothing above U+10FFFF).
std::optional<Decoded> decode(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() < len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, len};
}

// Decodes the last well-formed sequence of the text, if the text ends in one.
std::optional<Decoded> decode_last(std::string_view s) {
    for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
        auto d = decode(s.substr(s.size() - len));
        if (d && d->length == len) return d;
    }
    return std::nullopt;
}

}  // namespace

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) {
    while (auto d = decode(text)) {
        if (!is_white_space(d->cp)) break;
        text.remove_prefix(d->length);
    }
    while (auto d = decode_last(text)) {
        if (!is_white_space(d->cp)) break;
        text.remove_suffix(d->length);
    }
    return text;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        auto d = decode(text);
        if (!d) return false;
        text.remove_prefix(d->length);
    }
    return true;
}

// One rule for every reader of outside bytes: a broken sequence's longest
// well-formed start becomes a single U+FFFD, so a name reads the same here as
// in a body or a stream.
std::string to_utf8_lossy(std::string_view bytes) { return net_guard::utf8_lossy(bytes); }

}  // namespace tessel::settings
