#include "haptics/haptics.hpp"

#include <array>
#include <cstdio>
#include <mutex>

#include "core/main_thread.hpp"

namespace tessel::haptics {
namespace {

// Pattern value -> performer number: alignment, level, generic.
constexpr std::array<platform::HapticFeedback, 3> FEEDBACK = {
    platform::HapticFeedback::alignment, platform::HapticFeedback::level_change, platform::HapticFeedback::generic};

std::mutex g_mutex;
std::shared_ptr<platform::HapticPerformer> g_performer;

std::shared_ptr<platform::HapticPerformer> performer() {
    std::lock_guard lock(g_mutex);
    return g_performer;
}

// Characters that would not show in a message: controls, line and paragraph
// separators, and invisible format characters.
bool is_invisible(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB);
}

void append_code_point(std::string& out, char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
    out += buf;
}

}  // namespace

Result<Pattern> Pattern::parse(std::string_view name) {
    if (name == "alignment") return Pattern{alignment};
    if (name == "level") return Pattern{level};
    if (name == "generic") return Pattern{generic};
    return fail("Unknown haptic pattern " + quoted(name) + ". Use alignment, level or generic.");
}

platform::HapticFeedback Pattern::feedback() const { return FEEDBACK[value]; }

std::string quoted(std::string_view name) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < name.size()) {
        const auto b0 = static_cast<unsigned char>(name[i]);
        // Decode one UTF-8 sequence; a broken one shows as the replacement character.
        std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
        char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        bool ok = len != 0 && i + len <= name.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(name[i + k]);
            ok = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            append_code_point(out, 0xFFFD);
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default:
                if (is_invisible(cp)) append_code_point(out, cp);
                else out.append(name.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

void set_performer(std::shared_ptr<platform::HapticPerformer> p) {
    std::lock_guard lock(g_mutex);
    g_performer = std::move(p);
}

Result<void> haptic(std::string_view name) {
    auto pattern = Pattern::parse(name);
    if (!pattern) return std::unexpected(pattern.error());
    // The performer is used on the main thread only, after this call has answered.
    // Without an installed performer there is nothing to play, as on Linux.
    main_thread::post([p = performer(), feedback = pattern->feedback()] {
        if (p) p->perform(feedback);
    });
    return {};
}

}  // namespace tessel::haptics
