#pragma once
// The safety every writer of a file name shares, whatever else its own rule
// does with a name: no character that disguises the name, and no cut that
// splits a character. Texts are UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessel::core {

// Drops the characters that can make a name read as something else in a file
// list (a right-to-left override shows "a\u202eFDP.exe" as "aexe.PDF"):
// bidirectional controls and marks, zero-width space, the byte-order mark,
// invisible operators and every other format character, except the joiners
// that hold a word or an emoji together (ZWJ inside an emoji sequence; ZWJ
// and ZWNJ between letters of a script that joins, such as Persian or Hindi,
// never between two Latin letters) and the tags of a flag sequence. Bytes
// that are not UTF-8 become U+FFFD.
std::string drop_disguises(std::string_view text);

// The longest start of the text within max_bytes bytes that does not end
// inside a character: never inside a code point, before a combining mark or
// joiner, after a joiner, inside a flag's tags or between a flag's two
// regional indicators.
std::string cut_whole(std::string_view text, std::size_t max_bytes);

}  // namespace tessel::core
