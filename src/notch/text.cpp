/*
 * Text helpers that work on Unicode code points. decode_utf8 turns bytes into code points, each
 * bad byte becoming U+FFFD, and encode_utf8 writes them back; trim, is_blank and plain decode,
 * work on code points and re-encode, so their output is valid UTF-8 even from broken input.
 * unit_code and hex_rgb check fixed ASCII shapes.
 */
#include "notch/text.hpp"

#include <algorithm>

namespace tessel::notch {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF keep len 0, as do stray continuation bytes, so
        // each becomes one replacement.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1F;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0F;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07;
            min = 0x10000;
        }
        // A sequence cut off by the end fails whole, but only its lead byte is consumed: E2 82 at
        // the end yields two U+FFFD.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // E.g. C3 A9: 0x03 shifted six is 0xC0, joined with 0x29 gives U+00E9.
            cp = (cp << 6) | (b & 0x3F);
        }
        // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values above U+10FFFF and
        // surrogates.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(REPLACEMENT);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // Such values are written as U+FFFD rather than as invalid bytes.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool is_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // U+2000 through U+200A count as space besides the listed points.
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Works on code points, so no-break and wide spaces are trimmed too, and invalid bytes come back
// as U+FFFD.
std::string trim(std::string_view text) {
    const std::u32string chars = decode_utf8(text);
    std::size_t b = 0;
    std::size_t e = chars.size();
    while (b < e && is_space(chars[b])) ++b;
    while (e > b && is_space(chars[e - 1])) --e;
    return encode_utf8(std::u32string_view(chars).substr(b, e - b));
}

bool is_blank(std::string_view text) {
    const std::u32string chars = decode_utf8(text);
    return std::all_of(chars.begin(), chars.end(), is_space);
}

std::string plain(std::string_view text) {
    const std::u32string chars = decode_utf8(text);
    std::u32string joined;
    joined.reserve(chars.size());
    bool pending_space = false;
    for (char32_t c : chars) {
        // Runs of space and control characters collapse into one space; leading ones vanish
        // because joined is still empty, and trailing ones never emit one.
        if (is_space(c) || is_control(c)) {
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) joined.push_back(U' ');
        pending_space = false;
        joined.push_back(c);
    }
    // Keeps at most PLAIN_MAX_CHARS code points: cut to one fewer, trailing spaces dropped, then
    // an ellipsis added.
    if (joined.size() > PLAIN_MAX_CHARS) {
        joined.resize(PLAIN_MAX_CHARS - 1);
        while (!joined.empty() && is_space(joined.back())) joined.pop_back();
        joined.push_back(U'\u2026');
    }
    return encode_utf8(joined);
}

std::optional<std::string> unit_code(std::string_view text) {
    std::string code = trim(text);
    // The size is in bytes, and any non-ASCII byte then fails the checks: " ABCD1234 " gives
    // "ABCD1234", "abcd1234" gives none.
    if (code.size() != 8) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i)
        if (code[i] < 'A' || code[i] > 'Z') return std::nullopt;
    for (std::size_t i = 4; i < 8; ++i)
        if (code[i] < '0' || code[i] > '9') return std::nullopt;
    return code;
}

std::optional<Rgb> hex_rgb(std::string_view text) {
    // Exactly '#' and six hex digits of either case; three-digit forms are refused.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    double parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_value(text[1 + 2 * i]);
        const int lo = hex_value(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Each channel scales to 0..1, e.g. "#FF8000" gives 1.0, about 0.502 and 0.
        parts[i] = static_cast<double>(hi * 16 + lo) / 255.0;
    }
    return Rgb{parts[0], parts[1], parts[2]};
}

}  // namespace tessel::notch
