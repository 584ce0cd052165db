// The platform-word table: each rule on its own, and every text the program
// shows held against its original wording with the table applied.
#include <gtest/gtest.h>

#include <string>

#include "quicklook/preview.hpp"
#include "quicklook/render.hpp"
#include "reveal/reveal.hpp"
#include "words/words.hpp"

using namespace tessel;

namespace {

// A text as first written, paired with what platform_text must turn it into.
struct Case {
    const char* original;
    const char* here;
};

// The rows pin the rules. Matches are whole words only. At the start of a sentence the replacement
// is capitalised, or gains "The" for Finder, as "Finder is busy" becomes "The file manager is
// busy". Key symbols become names joined by "+" in their written order. A "+" that is already
// written is not doubled, and "-click" is kept. Empty and non-ASCII text pass through unchanged.
TEST(PlatformWords, Rules) {
    const Case cases[] = {
        {"Open this Mac's settings", "Open this computer's settings"},
        {"Works on any Mac", "Works on any computer"},
        {"Mac only", "Computer only"},                      // a sentence opens with it
        {"Done. Mac apps differ", "Done. Computer apps differ"},
        {"Show in Finder", "Show in Files"},
        {"Open in Finder", "Open in the file manager"},
        {"Ask the Finder first", "Ask the file manager first"},
        {"The Finder is busy", "The file manager is busy"},
        {"Finder is busy", "The file manager is busy"},
        {"Open System Settings to allow it", "Open Settings to allow it"},
        {"\u2318K", "Ctrl+K"},
        {"Search (\u2318K)", "Search (Ctrl+K)"},
        {"\u2318\u2325I", "Ctrl+Alt+I"},
        {"\u2325-click a link", "Alt-click a link"},
        {"Hold \u2318 and click", "Hold Ctrl and click"},
        {"\u2318+J", "Ctrl+J"},
        // Whole words only; nothing else changes.
        {"MacBook, iMac, Machine, Macintosh, Finders", "MacBook, iMac, Machine, Macintosh, Finders"},
        {"Keys live in your macOS Keychain.", "Keys live in your keyring."},
        {"macOS could not capture that window", "The system could not capture that window"},
        {"mac and macOSX", "mac and macOSX"},
        {"as Quick Look shows it", "as the previewer shows it"},
        {"Quick Look could not preview that file", "The previewer could not preview that file"},
        {"QuickLook and Quick Looks", "QuickLook and Quick Looks"},
        {"press \u2318\u21e7O to open it", "press Ctrl+Shift+O to open it"},
        {"\u21e7\u2318O", "Shift+Ctrl+O"},
        {"\u21e7-click", "Shift-click"},
        {"\u2318\u21b5", "Ctrl+Enter"},
        {"Press \u21b5 to send", "Press Enter to send"},
        {"Settings stay", "Settings stay"},
        {"", ""},
        {"Caf\u00e9 \u2192 notes", "Caf\u00e9 \u2192 notes"},
        {"The menu bar and the notch", "The tray and the pill"},
        {"Menu bar only", "Tray only"},
        {"The menu-bar item could not be created.", "The tray item could not be created."},
        {"Notch", "Pill"},
        {"notched, notches, menu barrel", "notched, notches, menu barrel"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the original text, so a failing row can be found among the many
        // in the table.
        SCOPED_TRACE(c.original);
        EXPECT_EQ(words::platform_text(c.original), c.here);
    }
}

// Each text the native half shows that names the platform, beside its
// original wording: the text in use must be the original with the table applied.
TEST(PlatformWords, TextsInUse) {
    // The field is a reference to the constant the module really exports, not a copy of its
    // wording.
    struct InUse {
        const std::string& text;
        const char* original;
        const char* here;
    };
    const InUse texts[] = {
        {reveal::UNKNOWN_ACTION, "Tessel can show a file in the Finder or open it, and nothing else",
         "Tessel can show a file in the file manager or open it, and nothing else"},
        {reveal::TOOL_FAILED, "This Mac has no app that opens that file",
         "This computer has no app that opens that file"},
        {reveal::TOOL_TIMED_OUT, "The Finder did not answer, so nothing was opened",
         "The file manager did not answer, so nothing was opened"},
        {quicklook::COULD_NOT_PREVIEW, "Quick Look could not preview that file",
         "The previewer could not preview that file"},
        {quicklook::TOOK_TOO_LONG, "Quick Look took too long to preview that file",
         "The previewer took too long to preview that file"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.original);
        EXPECT_EQ(words::platform_text(t.original), t.here);
        // Both checks are needed: the first pins the table, the second fails when a shipped
        // constant is edited by hand and no longer equals the table's output.
        EXPECT_EQ(t.text, t.here);
    }
}

TEST(PlatformWords, ManyWordsInOneText) {
    // Many replacements in one text: every one is made, none is missed at a seam.
    std::string mac;
    std::string here;
    // After 20000 rounds the text holds 60000 adjacent replacements. "Mac" follows the key text
    // mid-sentence, so it becomes lower-case "computer". The key text opens a new sentence after
    // "Finder. ", so it must still come out as "Ctrl+K".
    for (int i = 0; i < 20000; ++i) {
        mac += "\u2318K Mac Finder. ";
        here += "Ctrl+K computer the file manager. ";
    }
    EXPECT_EQ(words::platform_text(mac), here);
}

}  // namespace
