#pragma once
// Rules for the names Tessel gives files in the student's notes folder.

namespace tessel::core {

// Invisible format characters (Unicode general category Cf): bidirectional
// overrides, isolates and marks, zero-width characters, the byte-order mark
// and tag characters. A name keeps none of them, since they can make
// "a\u202eFDP.exe" show as "aexe.PDF" in every file list.
bool is_invisible_format(char32_t c);

}  // namespace tessel::core
