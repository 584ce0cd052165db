/*
 * Turns bytes read from the network into UTF-8 text and walks that text by code point. decode_body
 * picks a decoder from the Content-Type charset: the Latin-1 and ASCII labels go through the
 * Windows-1252 table, and everything else goes through utf8_lossy. Both decoders write through
 * append_utf8. next_code_point, trim_unicode and first_chars expect valid UTF-8, such as those
 * decoders produce, and step by the lead byte alone. is_readable_header is a plain byte check with
 * no decoding.
 */
#include "net_guard/text.hpp"

#include <array>

#include "core/ascii.hpp"

namespace tessel::net_guard {
namespace {

// U+FFFD, written by utf8_lossy in place of each lone bad byte or broken sequence.
constexpr char32_t REPLACEMENT = 0xFFFD;

// Windows-1252's bytes 0x80 to 0x9F; the rest of the range is Latin-1.
constexpr std::array<char32_t, 32> CP1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The charset parameter of a Content-Type, lower-cased and unquoted.
std::string charset_of(std::string_view content_type) {
    // Lower-casing first makes both the parameter name and the returned value case-insensitive, so
    // "Charset=UTF-8" yields "utf-8".
    const std::string lower = ascii::lower(content_type);
    std::size_t at = 0;
    while ((at = lower.find("charset", at)) != std::string::npos) {
        // 7 is the length of "charset", so i starts just past the name.
        std::size_t i = at + 7;
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
        if (i < lower.size() && lower[i] == '=') {
            ++i;
            while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
            std::size_t end = i;
            // A quoted value runs to the closing quote, or to the end when there is none;
            // charset="iso-8859-1" yields iso-8859-1 without the quotes.
            if (end < lower.size() && lower[end] == '"') {
                ++i;
                end = lower.find('"', i);
                if (end == std::string::npos) end = lower.size();
            } else {
                while (end < lower.size() && lower[end] != ';' && lower[end] != ' ' && lower[end] != '\t') ++end;
            }
            return lower.substr(i, end - i);
        }
        // There is no '=' after this occurrence, so the search goes on from where the scan
        // stopped; that point is past the match, so the loop always advances.
        at = i;
    }
    // With no charset parameter the result is empty, which matches none of decode_body's Latin-1
    // labels and so is read as UTF-8.
    return {};
}

}  // namespace


// Picks one to four bytes by the size of the code point; U+20AC (at least 0x800, below 0x10000)
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// ASCII bytes pass through and a valid multi-byte sequence is copied whole. A byte that cannot
// start a sequence (0x80 to 0xC1, 0xF5 to 0xFF) becomes one U+FFFD and uses up one byte.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // The length of the sequence and the allowed range of its second byte
        // (which rules out overlong forms, surrogates and values past U+10FFFF).
        std::size_t len = 0;
        // E0 needs A0 to BF second, so an overlong E0 80 80 is refused; ED stops at 9F, so
        // surrogates (ED A0 to ED BF) are refused; F4 stops at 8F, so nothing past U+10FFFF
        // passes.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) len = 3, lo = 0xA0;
        else if (b >= 0xE1 && b <= 0xEC) len = 3;
        else if (b == 0xED) len = 3, hi = 0x9F;
        else if (b >= 0xEE && b <= 0xEF) len = 3;
        else if (b == 0xF0) len = 4, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        else if (b == 0xF4) len = 4, hi = 0x8F;
        if (len == 0) {
            append_utf8(out, REPLACEMENT);
            ++i;
            continue;
        }
        // Replace the maximal valid prefix of a broken sequence with one U+FFFD.
        std::size_t k = 1;
        bool ok = true;
        for (; k < len; ++k) {
            if (i + k >= n) {
                ok = false;
                break;
            }
            const unsigned char c = byte(i + k);
            const unsigned char min = k == 1 ? lo : 0x80;
            const unsigned char max = k == 1 ? hi : 0xBF;
            if (c < min || c > max) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            append_utf8(out, REPLACEMENT);
            // One U+FFFD covers the lead byte and the continuation bytes already accepted; the
            // byte that failed is read again as a new start. E2 82 41 gives U+FFFD then 'A', and
            // E2 82 at the end of input gives one U+FFFD.
            i += k;
        }
    }
    return out;
}

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
    const std::string charset = content_type ? charset_of(*content_type) : std::string();
    const bool latin1 = charset == "iso-8859-1" || charset == "latin1" || charset == "iso8859-1" ||
                        charset == "l1" || charset == "us-ascii" || charset == "ascii" || charset == "windows-1252" ||
                        charset == "cp1252";
    // Any other charset, utf-8 or an unknown label alike, goes through the lossy UTF-8 reader.
    if (!latin1) return utf8_lossy(bytes);
    // As browsers do, Latin-1 labels read as Windows-1252.
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes 0x80 to 0x9F map through the table, so 0x80 becomes U+20AC. Every other byte is
        // its own code point, so 0xE9 becomes U+00E9, written as C3 A9; a body labelled ASCII
        // decodes its high bytes the same way.
        if (b >= 0x80 && b <= 0x9F) append_utf8(out, CP1252_HIGH[b - 0x80]);
        else append_utf8(out, b);
    }
    return out;
}

bool is_readable_header(std::string_view value) {
    for (char ch : value) {
        const auto b = static_cast<unsigned char>(ch);
        // Tab is the only control allowed. DEL (0x7F) and every byte from 0x80 up fail, so any
        // non-ASCII value is refused.
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
    }
    return true;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length comes from the lead byte alone, and continuation bytes are not checked. A sequence
// cut short by the end of the text is shortened to what remains, so `at` never moves past
// text.size(). Callers must keep at below text.size().
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto b = static_cast<unsigned char>(text[at]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (at + len > text.size()) len = text.size() - at;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    at += len;
    return c;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        // Decodes into a copy, so start moves only past code points that are white space.
        if (!is_unicode_space(next_code_point(text, next))) break;
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
        std::size_t probe = begin;
        if (!is_unicode_space(next_code_point(text, probe))) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    // Stops at the end of the text, so a count past its length returns all of it, and count 0
    // returns an empty string.
    for (std::size_t k = 0; k < count && at < text.size(); ++k) next_code_point(text, at);
    return std::string(text.substr(0, at));
}

}  // namespace tessel::net_guard
