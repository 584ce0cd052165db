#pragma once
// Text cleaning shared by everything the notch shows or files. Texts are UTF-8;
// lengths are counted in Unicode scalar values, never in bytes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::notch {

// Decodes UTF-8; every byte that does not start a well-formed sequence becomes
// U+FFFD, so hostile input never breaks the counting below.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);

// Unicode White_Space.
bool is_space(char32_t c);
// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);

// Trims Unicode white space from both ends.
std::string trim(std::string_view text);
// True when nothing but Unicode white space is left after trimming.
bool is_blank(std::string_view text);

// Collapses runs of white space and control characters into single spaces and
// caps the result at 80 characters, ending a shortened text with "…".
inline constexpr std::size_t PLAIN_MAX_CHARS = 80;
std::string plain(std::string_view text);

// Four capitals A-Z and four digits, after trimming; anything else is none.
std::optional<std::string> unit_code(std::string_view text);

struct Rgb {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const Rgb&) const = default;
};
// "#RRGGBB" (either letter case) as three fractions of 255.
std::optional<Rgb> hex_rgb(std::string_view text);

}  // namespace tessel::notch
