/*
 * Works on UTF-8 names by decoding them to code points, filtering or cutting that code-point
 * string, and encoding it back. drop_disguises drops format characters, keeps a joiner only where
 * joiner_needed finds it holds an emoji or a joining-script word together, and copies a black
 * flag's complete tag run whole. cut_whole counts UTF-8 bytes to find how many code points fit,
 * then whole_end backs off so the cut never splits a character. Character classes come from GLib,
 * from fixed ranges, and from a sorted range table searched by binary search.
 */
#include "core/names.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tessel::core {

namespace {

// Extended_Pictographic, generated from the Unicode character database.
constexpr std::array<std::pair<char32_t, char32_t>, 156> PICTOGRAPHIC{{
    {0xA9, 0xA9}, {0xAE, 0xAE}, {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122}, {0x2139, 0x2139},
    {0x2194, 0x2199}, {0x21A9, 0x21AA}, {0x231A, 0x231B}, {0x2328, 0x2328}, {0x23CF, 0x23CF}, {0x23E9, 0x23F3},
    {0x23F8, 0x23FA}, {0x24C2, 0x24C2}, {0x25AA, 0x25AB}, {0x25B6, 0x25B6}, {0x25C0, 0x25C0}, {0x25FB, 0x25FE},
    {0x2600, 0x2604}, {0x260E, 0x260E}, {0x2611, 0x2611}, {0x2614, 0x2615}, {0x2618, 0x2618}, {0x261D, 0x261D},
    {0x2620, 0x2620}, {0x2622, 0x2623}, {0x2626, 0x2626}, {0x262A, 0x262A}, {0x262E, 0x262F}, {0x2638, 0x263A},
    {0x2640, 0x2640}, {0x2642, 0x2642}, {0x2648, 0x2653}, {0x265F, 0x2660}, {0x2663, 0x2663}, {0x2665, 0x2666},
    {0x2668, 0x2668}, {0x267B, 0x267B}, {0x267E, 0x267F}, {0x2692, 0x2697}, {0x2699, 0x2699}, {0x269B, 0x269C},
    {0x26A0, 0x26A1}, {0x26A7, 0x26A7}, {0x26AA, 0x26AB}, {0x26B0, 0x26B1}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26C8, 0x26C8}, {0x26CE, 0x26CF}, {0x26D1, 0x26D1}, {0x26D3, 0x26D4}, {0x26E9, 0x26EA}, {0x26F0, 0x26F5},
    {0x26F7, 0x26FA}, {0x26FD, 0x26FD}, {0x2702, 0x2702}, {0x2705, 0x2705}, {0x2708, 0x270D}, {0x270F, 0x270F},
    {0x2712, 0x2712}, {0x2714, 0x2714}, {0x2716, 0x2716}, {0x271D, 0x271D}, {0x2721, 0x2721}, {0x2728, 0x2728},
    {0x2733, 0x2734}, {0x2744, 0x2744}, {0x2747, 0x2747}, {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755},
    {0x2757, 0x2757}, {0x2763, 0x2764}, {0x2795, 0x2797}, {0x27A1, 0x27A1}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
    {0x2934, 0x2935}, {0x2B05, 0x2B07}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x3030, 0x3030},
    {0x303D, 0x303D}, {0x3297, 0x3297}, {0x3299, 0x3299}, {0x1F004, 0x1F004}, {0x1F02C, 0x1F02F}, {0x1F094, 0x1F09F},
    {0x1F0AF, 0x1F0B0}, {0x1F0C0, 0x1F0C0}, {0x1F0CF, 0x1F0D0}, {0x1F0F6, 0x1F0FF}, {0x1F170, 0x1F171},
    {0x1F17E, 0x1F17F}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F1AE, 0x1F1E5}, {0x1F201, 0x1F20F},
    {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F}, {0x1F232, 0x1F23A}, {0x1F23C, 0x1F23F}, {0x1F249, 0x1F25F},
    {0x1F266, 0x1F321}, {0x1F324, 0x1F393}, {0x1F396, 0x1F397}, {0x1F399, 0x1F39B}, {0x1F39E, 0x1F3F0},
    {0x1F3F3, 0x1F3F5}, {0x1F3F7, 0x1F3FA}, {0x1F400, 0x1F4FD}, {0x1F4FF, 0x1F53D}, {0x1F549, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F56F, 0x1F570}, {0x1F573, 0x1F57A}, {0x1F587, 0x1F587}, {0x1F58A, 0x1F58D},
    {0x1F590, 0x1F590}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A5}, {0x1F5A8, 0x1F5A8}, {0x1F5B1, 0x1F5B2},
    {0x1F5BC, 0x1F5BC}, {0x1F5C2, 0x1F5C4}, {0x1F5D1, 0x1F5D3}, {0x1F5DC, 0x1F5DE}, {0x1F5E1, 0x1F5E1},
    {0x1F5E3, 0x1F5E3}, {0x1F5E8, 0x1F5E8}, {0x1F5EF, 0x1F5EF}, {0x1F5F3, 0x1F5F3}, {0x1F5FA, 0x1F64F},
    {0x1F680, 0x1F6C5}, {0x1F6CB, 0x1F6D2}, {0x1F6D5, 0x1F6E5}, {0x1F6E9, 0x1F6E9}, {0x1F6EB, 0x1F6F0},
    {0x1F6F3, 0x1F6FF}, {0x1F7DA, 0x1F7FF}, {0x1F80C, 0x1F80F}, {0x1F848, 0x1F84F}, {0x1F85A, 0x1F85F},
    {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8AF}, {0x1F8BC, 0x1F8BF}, {0x1F8C2, 0x1F8CF}, {0x1F8D9, 0x1F8FF},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA58, 0x1FA5F}, {0x1FA6E, 0x1FAFF},
    {0x1FC00, 0x1FFFD},
}};

constexpr char32_t ZWNJ = 0x200C;
constexpr char32_t ZWJ = 0x200D;
constexpr char32_t BLACK_FLAG = 0x1F3F4;
constexpr char32_t CANCEL_TAG = 0xE007F;

// The table must stay sorted by range with no overlaps: lower_bound finds the first range whose
// end is not below c, and c belongs only if that range also starts at or before it. A value
// between two ranges finds the later one, which starts above it, so the check fails.
bool is_pictographic(char32_t c) {
    const auto it = std::lower_bound(PICTOGRAPHIC.begin(), PICTOGRAPHIC.end(), c,
                                     [](const auto& range, char32_t value) { return range.second < value; });
    return it != PICTOGRAPHIC.end() && it->first <= c && c <= it->second;
}

bool is_letter(char32_t c) { return g_unichar_isalpha(static_cast<gunichar>(c)); }
bool is_mark(char32_t c) { return g_unichar_ismark(static_cast<gunichar>(c)); }
bool is_emoji_modifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool is_variation_selector(char32_t c) { return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF); }
bool is_tag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }
bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

bool is_format(char32_t c) {
    // Listed as well as asked of GLib, whose tables may be older than the text.
    if (c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || c == 0xFEFF || c == 0xE0001) return true;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || is_tag(c))
        return true;
    // Anything not listed above counts as format only when GLib's general category says so.
    return g_unichar_type(static_cast<gunichar>(c)) == G_UNICODE_FORMAT;
}

// The scripts whose letters a joiner shapes: cursive joining (Arabic, Syriac,
// N'Ko, Mongolian, Thaana) and the conjuncts of the Brahmic scripts. Between
// two Latin, Greek, Cyrillic or Han letters a joiner changes nothing a reader
// sees and only hides a difference between two names.
bool is_joining_script(char32_t c) {
    // Only the character's own script is looked at, so a character of the common script, such as a
    // digit, never counts.
    switch (g_unichar_get_script(static_cast<gunichar>(c))) {
    case G_UNICODE_SCRIPT_ARABIC:
    case G_UNICODE_SCRIPT_SYRIAC:
    case G_UNICODE_SCRIPT_THAANA:
    case G_UNICODE_SCRIPT_NKO:
    case G_UNICODE_SCRIPT_MONGOLIAN:
    case G_UNICODE_SCRIPT_DEVANAGARI:
    case G_UNICODE_SCRIPT_BENGALI:
    case G_UNICODE_SCRIPT_GURMUKHI:
    case G_UNICODE_SCRIPT_GUJARATI:
    case G_UNICODE_SCRIPT_ORIYA:
    case G_UNICODE_SCRIPT_TAMIL:
    case G_UNICODE_SCRIPT_TELUGU:
    case G_UNICODE_SCRIPT_KANNADA:
    case G_UNICODE_SCRIPT_MALAYALAM:
    case G_UNICODE_SCRIPT_SINHALA:
    case G_UNICODE_SCRIPT_TIBETAN:
    case G_UNICODE_SCRIPT_MYANMAR:
    case G_UNICODE_SCRIPT_KHMER:
        return true;
    default:
        return false;
    }
}

// A sequence whose last kept code point is U+FE0F before the ZWJ still counts as emoji.
bool is_emoji_part(char32_t c) { return is_pictographic(c) || is_emoji_modifier(c) || c == 0xFE0F; }

// Whether a joiner between what was kept and `next` holds something
// together: ZWJ inside an emoji sequence, or ZWJ and ZWNJ between letters
// of a script that joins (the letter before may carry marks, a virama say).
bool joiner_needed(std::u32string_view kept, char32_t joiner, char32_t next) {
    // A joiner at the start of a name joins nothing and is dropped.
    if (kept.empty()) return false;
    if (joiner == ZWJ && is_emoji_part(kept.back()) && is_pictographic(next)) return true;
    std::size_t at = kept.size();
    while (at > 0 && is_mark(kept[at - 1])) --at;
    // When what was kept is only marks there is no base letter, and the joiner goes.
    if (at == 0) return false;
    const char32_t base = kept[at - 1];
    // Both sides must be letters of a joining script, though not necessarily the same one; between
    // a Latin letter and an Arabic one the joiner is dropped.
    return is_letter(base) && is_joining_script(base) && is_letter(next) && is_joining_script(next);
}

// Code points that belong to the character before them.
bool extends(char32_t c) {
    return is_mark(c) || c == ZWJ || c == ZWNJ || is_variation_selector(c) || is_emoji_modifier(c) || is_tag(c);
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // g_utf8_get_char_validated returns (gunichar)-1 for an invalid sequence and -2 for one
        // cut short by the end of the input.
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            // Either way only one byte is consumed, so each bad byte gets its own U+FFFD and
            // decoding resumes at the next byte.
            out += U'\uFFFD';
            ++p;
            continue;
        }
        out += static_cast<char32_t>(c);
        p = g_utf8_next_char(p);
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // Six bytes is the most g_unichar_to_utf8 writes for one code point.
    char buffer[6];
    const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buffer);
    out.append(buffer, static_cast<std::size_t>(n));
}

std::string encode(std::u32string_view text) {
    std::string out;
    // One byte per code point is only a lower bound; append grows the string as needed.
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

// Where a flag's tag sequence that starts at `at` ends (one past its cancel
// tag), or `at` when none starts there.
std::size_t flag_tags_end(std::u32string_view text, std::size_t at) {
    // Counts tags below the cancel tag, then requires a cancel tag right after. Example: from at
    // 1, with tags at 1 to 3 and the cancel tag at 4, it returns 5; the same tags with no cancel
    // tag return 1.
    std::size_t i = at;
    while (i < text.size() && text[i] >= 0xE0020 && text[i] < CANCEL_TAG) ++i;
    if (i == at || i >= text.size() || text[i] != CANCEL_TAG) return at;
    return i + 1;
}

std::u32string drop_disguises(std::u32string_view text) {
    std::u32string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        // A black flag keeps its tag run only when the run is complete; i jumps to the last code
        // point copied. An incomplete run is left to the loop, where is_format drops each tag.
        if (c == BLACK_FLAG) {
            kept += c;
            const std::size_t end = flag_tags_end(text, i + 1);
            kept.append(text.substr(i + 1, end - (i + 1)));
            i = end - 1;
            continue;
        }
        // Checked before is_format, because GLib classes both joiners as format characters. A
        // joiner at the very end has no next code point and is dropped.
        if (c == ZWJ || c == ZWNJ) {
            // kept is what survived so far, so a format character dropped just before the joiner
            // does not block it, but the next code point is taken from the raw text, so a format
            // character right after the joiner makes it go.
            if (i + 1 < text.size() && joiner_needed(kept, c, text[i + 1])) kept += c;
            continue;
        }
        if (!is_format(c)) kept += c;
    }
    return kept;
}

// Where the last whole character within `limit` code points ends.
std::size_t whole_end(std::u32string_view text, std::size_t limit) {
    // When every code point fits, there is nothing to back off from.
    if (limit >= text.size()) return text.size();
    std::size_t cut = limit;
    while (cut > 0 && (extends(text[cut]) || text[cut - 1] == ZWJ)) --cut;
    // Regional indicators pair up from the start of their run, so when the first code point left
    // out is one, an odd count before the cut means a pair would split. Example: four indicators
    // with limit 3 give run 3, so cut becomes 2.
    if (cut > 0 && is_regional_indicator(text[cut])) {
        std::size_t run = 0;
        while (run < cut && is_regional_indicator(text[cut - 1 - run])) ++run;
        if (run % 2 == 1) --cut;
    }
    return cut;
}

// Adds each code point's UTF-8 length until the next would pass max_bytes, giving the most code
// points that fit; whole_end then moves back to a character boundary. Example: 'a' then a
// precomposed 'é' with max_bytes 2: 'a' takes 1 byte, 'é' would make 3, so limit is 1. With
// max_bytes 0 the result is empty.
std::u32string cut_whole(std::u32string_view text, std::size_t max_bytes) {
    std::size_t bytes = 0, limit = 0;
    char buffer[6];
    while (limit < text.size()) {
        // Bytes are counted on the re-encoded text, where each invalid input byte has become a
        // three-byte U+FFFD.
        const std::size_t n = static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(text[limit]), buffer));
        if (bytes + n > max_bytes) break;
        bytes += n;
        ++limit;
    }
    return std::u32string(text.substr(0, whole_end(text, limit)));
}

}  // namespace

// Invalid bytes are replaced before filtering, so bytes that are not UTF-8 reach the output only
// as U+FFFD.
std::string drop_disguises(std::string_view text) { return encode(drop_disguises(decode(text))); }

// max_bytes bounds the re-encoded output, which can be longer than the input when invalid bytes
// were replaced.
std::string cut_whole(std::string_view text, std::size_t max_bytes) {
    return encode(cut_whole(decode(text), max_bytes));
}

}  // namespace tessel::core
