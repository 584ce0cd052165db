#pragma once
// The one rule for the names Tessel gives files and folders it makes from what
// a student typed or dropped, a page sent or a server named. Texts are UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessel::core {

// Drops the characters that can make a name read as something else in a file
// list (a right-to-left override shows "a\u202eFDP.exe" as "aexe.PDF"):
// bidirectional controls and marks, zero-width space, the byte-order mark,
// invisible operators and every other format character, except the joiners
// that hold a word or an emoji together (ZWJ and ZWNJ between letters or
// emoji) and the tags of a flag sequence. Bytes that are not UTF-8 become
// U+FFFD.
std::string drop_disguises(std::string_view text);

// The longest start of the text within max_bytes bytes that does not end
// inside a character: never inside a code point, before a combining mark or
// joiner, after a joiner, inside a flag's tags or between a flag's two
// regional indicators.
std::string cut_whole(std::string_view text, std::size_t max_bytes);

// A file name from any text, by the one rule: the disguising characters go,
// runs of dots become one, white space and dots go from both ends; a short
// plain extension (up to ten ASCII letters and digits after the last dot) is
// kept, the stem is cut on whole characters so the name fits max_bytes, and a
// stem left empty becomes fallback_stem, so the name is never hidden, empty,
// or without its extension.
std::string file_name(std::string_view raw, std::string_view fallback_stem, std::size_t max_bytes);

}  // namespace tessel::core
