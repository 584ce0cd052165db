#include <gtest/gtest.h>

#include "settings/text.hpp"

using namespace tessel::settings;

TEST(SettingsText, TrimsUnicodeWhiteSpaceButNotBrokenBytes) {
    EXPECT_EQ(trim_white_space("\xC2\x85 a b \xE3\x80\x80"), "a b");
    EXPECT_EQ(trim_white_space("\xE3\x80 x"), "\xE3\x80 x");  // a cut-off sequence is not white space
    EXPECT_EQ(trim_white_space("x \xFF"), "x \xFF");
    EXPECT_EQ(trim_white_space(" \t\n"), "");
}

TEST(SettingsText, ValidatesAndRepairsUtf8) {
    EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x93\x9A"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // cut off
    EXPECT_EQ(to_utf8_lossy("/home/a\xFF" "b"), "/home/a\xEF\xBF\xBD" "b");
}

// The same repair as the network and stream readers: a cut-off sequence is one
// replacement character, bytes that start nothing are one each.
TEST(SettingsText, RepairsBrokenSequencesAsAWhole) {
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        std::string bytes, repaired;
    } cases[] = {
        {"a\xE2\x82" "b", "a" + R + "b"},
        {"\xF0\x9F\x98", R},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
        {"\xED\xA0\x80", R + R + R},  // a surrogate: no well-formed start past its first byte
        {"\xC0\xAF", R + R},
    };
    for (const auto& c : cases) EXPECT_EQ(to_utf8_lossy(c.bytes), c.repaired) << c.bytes;
}
