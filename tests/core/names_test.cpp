#include "core/names.hpp"

#include <gtest/gtest.h>

#include "support/name_table.hpp"

namespace tessel::core {
namespace {

TEST(Names, TheSharedTable) {
    test_names::check([](const std::string& name) { return file_name(name, "file", 120); }, "file");
}

TEST(Names, CutsOnWholeCharacters) {
    const std::string woman_technologist = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";  // 11 bytes
    const struct {
        std::string text;
        std::size_t max;
        std::string cut;
    } cases[] = {
        {"abc", 10, "abc"},
        {"abc", 2, "ab"},
        {"a\xC3\xA9", 2, "a"},                              // never inside a code point
        {"ae\xCC\x81", 2, "a"},                             // nor before a combining accent
        {"a" + woman_technologist, 5, "a"},                 // nor after the joiner
        {"a" + woman_technologist, 8, "a"},                 // nor before the joiner's second emoji
        {"a" + woman_technologist, 12, "a" + woman_technologist},
        {"\xF0\x9F\x87\xA6\xF0\x9F\x87\xBA", 4, ""},        // nor between a flag's two indicators
        {"\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2", 8, ""},  // nor inside a flag's tags
    };
    for (const auto& c : cases) EXPECT_EQ(cut_whole(c.text, c.max), c.cut) << c.text << " / " << c.max;
}

TEST(Names, InvalidBytesAndEmptyNames) {
    EXPECT_EQ(drop_disguises("a\xFF"), "a\xEF\xBF\xBD");
    EXPECT_EQ(file_name("", "Untitled", 80), "Untitled");
    EXPECT_EQ(file_name(" . ", "Untitled", 80), "Untitled");
    // A long extension is no extension: the whole name is the stem and is cut.
    EXPECT_EQ(file_name("abcdef.thisisnotanext", "x", 8), "abcdef.t");
}

}  // namespace
}  // namespace tessel::core
