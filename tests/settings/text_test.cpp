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
