// Every text the native half can show passes through the platform-word table
// before a student reads it. This walks the string literals of the native
// sources and fails on any that names the Mac, its applications or its key
// symbols outside a call to words::platform_text(), or that still does once
// the table is applied.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "words/words.hpp"

using namespace tessel;
namespace fs = std::filesystem;

namespace {

// What a student on Linux must never read.
const std::regex MAC_WORDS(
    "\\bMac\\b|\\bmacOS\\b|Finder|Quick Look|\\bin Preview\\b|Preview\\.app|\\b[Cc]md\\b|\\bCommand key\\b|"
    "\\bOption key\\b|Keychain|System Settings|System Preferences|Spotlight|\\binto Applications\\b|"
    "\u2318|\u2325|\u21e7|\u21b5|\u2303");

// Where a Mac keeps Pim and what only a Mac laptop does: the notch, the menu
// bar, the trackpad's swipe and the lid. Counted in texts a student reads (a
// sentence, or a capitalised label), not in stored values such as "notch".
const std::regex PLACE_WORDS("\\b[Nn]otch(es)?\\b|\\b[Mm]enu[ -]bar\\b|\\bfinger swipe\\b|\\bthe lid\\b");

bool names_mac(const std::string& text) {
    if (std::regex_search(text, MAC_WORDS)) return true;
    const bool readable = text.find(' ') != std::string::npos || (!text.empty() && text[0] >= 'A' && text[0] <= 'Z');
    return readable && std::regex_search(text, PLACE_WORDS);
}

// Texts that name the Mac on purpose and never reach a student as written: the
// accelerator words that the shortcut and menu code turn into Linux keys.
const std::set<std::pair<std::string, std::string>> ALLOWED = {
    {"app/app.cpp", "Cmd+Q"},
    {"platform/linux/accelerator.cpp", "Cmd"},
};

struct Text {
    std::string file;
    int line = 0;
    std::string text;
    bool through_table = false;
};

void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The string literals of one C++ source, adjacent literals joined as the
// compiler joins them, each marked with whether it sits inside the argument
// list of a platform_text() call. Comments, character literals and digit
// separators are stepped over.
std::vector<Text> literals(const std::string& file, const std::string& src) {
    std::vector<Text> out;
    std::vector<bool> calls;  // per open parenthesis: whether it opens platform_text(
    std::string last_ident;
    int line = 1;
    bool joinable = false;  // only blanks and comments since the last literal
    size_t i = 0;
    auto inside_table = [&] {
        for (bool c : calls)
            if (c) return true;
        return false;
    };
    while (i < src.size()) {
        const char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (src.compare(i, 2, "//") == 0) {
            while (i < src.size() && src[i] != '\n') ++i;
            continue;
        }
        if (src.compare(i, 2, "/*") == 0) {
            const size_t end = src.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? src.size() : end + 2;
            for (size_t k = i; k < stop; ++k)
                if (src[k] == '\n') ++line;
            i = stop;
            continue;
        }
        // A string literal; an encoding prefix or the raw form came in as an identifier.
        bool raw = false;
        if (c == '"' || (ident_char(c) && [&] {
                size_t k = i;
                while (k < src.size() && ident_char(src[k])) ++k;
                const std::string word = src.substr(i, k - i);
                if (k >= src.size() || src[k] != '"') return false;
                if (word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR") raw = true;
                else if (word != "u8" && word != "u" && word != "U" && word != "L") return false;
                i = k;
                return true;
            }())) {
            const size_t q = i;
            const int start_line = line;
            std::string text;
            size_t k = q + 1;
            if (raw) {
                const size_t open = src.find('(', k);
                const std::string close = ")" + src.substr(k, open - k) + "\"";
                const size_t end = src.find(close, open);
                text = src.substr(open + 1, end - open - 1);
                k = end + close.size();
            } else {
                while (k < src.size() && src[k] != '"') {
                    if (src[k] == '\\' && k + 1 < src.size()) {
                        const char e = src[k + 1];
                        if (e == 'u' || e == 'U') {
                            const size_t digits = e == 'u' ? 4 : 8;
                            append_utf8(text, std::stoul(src.substr(k + 2, digits), nullptr, 16));
                            k += 2 + digits;
                            continue;
                        }
                        text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                        k += 2;
                        continue;
                    }
                    text.push_back(src[k++]);
                }
                ++k;
            }
            for (size_t n = q; n < k; ++n)
                if (src[n] == '\n') ++line;
            if (joinable && !out.empty()) {
                out.back().text += text;
            } else {
                out.push_back({file, start_line, text, inside_table()});
            }
            joinable = true;
            i = k;
            continue;
        }
        joinable = false;
        if (c == '\'') {
            // A digit separator (67'108'864) follows a digit; anything else opens a character literal.
            if (i > 0 && ident_char(src[i - 1])) {
                ++i;
                continue;
            }
            size_t k = i + 1;
            while (k < src.size() && src[k] != '\'') k += src[k] == '\\' ? 2 : 1;
            i = k + 1;
            continue;
        }
        if (ident_char(c)) {
            const size_t start = i;
            while (i < src.size() && ident_char(src[i])) ++i;
            last_ident = src.substr(start, i - start);
            continue;
        }
        if (c == '(') {
            calls.push_back(last_ident == "platform_text");
        } else if (c == ')') {
            if (!calls.empty()) calls.pop_back();
        } else if (c == ';' || c == '{' || c == '}') {
            // A text never crosses a statement's edge on its way to the call.
            if (c != '{') calls.clear();
        }
        last_ident.clear();
        ++i;
    }
    return out;
}

std::vector<Text> all_texts() {
    std::vector<Text> out;
    const fs::path root = fs::path(TESSEL_SOURCE_DIR) / "src";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp" && ext != ".h") continue;
        const std::string rel = entry.path().lexically_relative(root).generic_string();
        if (rel.starts_with("words/")) continue;  // the table itself
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        for (auto& t : literals(rel, buffer.str()))
            if (names_mac(t.text)) out.push_back(std::move(t));
    }
    return out;
}

TEST(PlatformWordsInSources, TheWalkReadsLiteralsAsTheCompilerDoes) {
    const std::string src =
        "// \"Finder\" in a comment\n"
        "inline const std::string A = words::platform_text(\"This Mac \" \"has no app\");\n"
        "inline constexpr const char* B = \"The Finder did not answer\";\n"
        "constexpr auto N = 67'108'864; char q = '\"';\n"
        "auto C = words::platform_text(std::string(\"\\u2318K\") + x) + \" Mac\";\n"
        "auto D = R\"(Quick \"Look\")\"; auto E = u8\"macOS\";\n";
    const auto found = literals("x.cpp", src);
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found[0].text, "This Mac has no app");
    EXPECT_TRUE(found[0].through_table);
    EXPECT_EQ(found[1].text, "The Finder did not answer");
    EXPECT_FALSE(found[1].through_table);
    EXPECT_EQ(found[1].line, 3);
    EXPECT_EQ(found[2].text, "\u2318K");
    EXPECT_TRUE(found[2].through_table);
    EXPECT_EQ(found[3].text, " Mac");
    EXPECT_FALSE(found[3].through_table);
    EXPECT_EQ(found[4].text, "Quick \"Look\"");
    EXPECT_EQ(found[5].text, "macOS");
}

TEST(PlatformWordsInSources, CountsTheNotchAndTheMenuBarInReadableTexts) {
    for (const char* text : {"Notch", "Menu bar only", "Drop it on the notch again.", "the orb and the menu bar only"})
        EXPECT_TRUE(names_mac(text)) << text;
    for (const char* text : {"notch", "menubar", "plugin:notch|state", "Drop it on the pill again.", "Tray only"})
        EXPECT_FALSE(names_mac(text)) << text;
}

TEST(PlatformWordsInSources, EveryTextThatNamesTheMacReadsThroughTheTable) {
    const auto texts = all_texts();
    // The walk finds the texts it is meant to check.
    EXPECT_FALSE(texts.empty());
    for (const auto& t : texts) {
        if (t.through_table || ALLOWED.contains({t.file, t.text})) continue;
        ADD_FAILURE() << t.file << ":" << t.line << " names the Mac outside platform_text(): \"" << t.text << "\"";
    }
}

TEST(PlatformWordsInSources, NoTextNamesTheMacOnceTheTableIsApplied) {
    for (const auto& t : all_texts()) {
        if (ALLOWED.contains({t.file, t.text})) continue;
        const std::string here = words::platform_text(t.text);
        EXPECT_FALSE(names_mac(here)) << t.file << ":" << t.line << " still reads \"" << here << "\"";
    }
}

TEST(PlatformWordsInSources, TheAllowListHoldsOnlyTextsStillInTheSources) {
    const auto texts = all_texts();
    for (const auto& [file, text] : ALLOWED) {
        bool seen = false;
        for (const auto& t : texts) seen = seen || (t.file == file && t.text == text);
        EXPECT_TRUE(seen) << file << " " << text;
    }
}

}  // namespace
