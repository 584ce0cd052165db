#pragma once
// Lower case for protocol words, file extensions, host names and markup: ASCII
// letters only, whatever the locale, so "İ" or a byte of UTF-8 is never
// changed and the answer is the same on every machine.
#include <string>
#include <string_view>

namespace tessel::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

// Equal when the texts differ only in the case of ASCII letters.
constexpr bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace tessel::ascii
