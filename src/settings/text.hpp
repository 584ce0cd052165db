#pragma once
// Text rules shared by the settings reader and the keychain secrets: both trim
// every character with the Unicode White_Space property, not only ASCII blanks.
#include <string>
#include <string_view>

namespace tessel::settings {

// True when the code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// The text without leading and trailing Unicode white space. Bytes that are not
// valid UTF-8 count as ordinary characters, so they are never trimmed.
std::string_view trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one for
// the longest well-formed start of a broken sequence, else one per byte).
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace tessel::settings
