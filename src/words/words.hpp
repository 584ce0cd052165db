#pragma once
// Words that name the platform. Texts are written once, in their original
// wording, and pass through platform_text() before a student reads them, so
// nobody on Linux is told about a Mac, the Finder or the Command key they do
// not have. The table lives in words.cpp and nowhere else; the front end has
// its twin in web/src/platform/platformWords.ts.
#include <string>
#include <string_view>

namespace tessel::words {

// The text with every platform word replaced by its Linux counterpart:
// "this Mac" -> "this computer", "Mac" -> "computer", "Show in Finder" ->
// "Show in Files", "Finder" -> "the file manager", "System Settings" ->
// "Settings", "macOS Keychain" and "Keychain" -> "keyring", "macOS" -> "the
// system", "Quick Look" -> "the previewer", "menu bar" -> "tray", "notch" ->
// "pill", and the key symbols ⌘ -> Ctrl,
// ⌥ -> Alt, ⇧ -> Shift (joined to the key that follows with "+": "⌘⇧O" ->
// "Ctrl+Shift+O"), ↵ -> Enter. Whole words only ("MacBook" and
// "iMac" stay); a replacement that opens a sentence starts with a capital.
// Everything else stays as written. Linear in the text's length.
std::string platform_text(std::string_view text);

}  // namespace tessel::words
