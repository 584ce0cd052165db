/*
 * Tests the text helpers. plain collapses runs of white space and control characters into one
 * space, trims, turns invalid UTF-8 into U+FFFD and caps the result at 80 code points with an
 * ellipsis. unit_code, hex_rgb, is_blank and trim are checked on edge inputs.
 */
#include "notch/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tessel::notch {
namespace {

std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Counts decoded code points, the unit the cap is measured in, not bytes or grapheme clusters.
std::size_t chars(const std::string& s) { return decode_utf8(s).size(); }

struct PlainCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(NotchPlain, CollapsesAndCaps) {
    const std::string ellipsis = "\u2026";
    // The ellipsis takes one of the 80 places, so a cut keeps 79 characters. A space at position
    // 79 is trimmed, leaving 78 plus the ellipsis. The family emoji run is 17 × 5 = 85 code
    // points, so keeping 79 leaves 15 whole families plus man, ZWJ, woman, ZWJ.
    const PlainCase cases[] = {
        {"empty", "", ""},
        {"only separators", " \t\r\n\x01\x7f", ""},
        {"line break and tab between words", "Quiz\n\tat  nine", "Quiz at nine"},
        {"leading and trailing separators", "  hi  ", "hi"},
        {"non-ASCII white space", "a\u00a0\u2003b\u3000c\u2028d\u0085e", "a b c d e"},
        {"C1 control character", "a\u0090b", "a b"},
        {"exactly 80 characters", repeat("x", 80), repeat("x", 80)},
        {"100 characters", repeat("x", 100), repeat("x", 79) + ellipsis},
        {"space at the cut is trimmed", repeat("x", 78) + " " + repeat("y", 10), repeat("x", 78) + ellipsis},
        {"80 accented characters are not 160 bytes", repeat("\u00e9", 80), repeat("\u00e9", 80)},
        {"emoji counted as characters", repeat("\U0001F600", 81), repeat("\U0001F600", 79) + ellipsis},
        // A family emoji is five scalar values: three people joined by two ZWJs.
        {"joined emoji cut by scalar values", repeat("\U0001F468\u200d\U0001F469\u200d\U0001F467", 17),
         repeat("\U0001F468\u200d\U0001F469\u200d\U0001F467", 15) + "\U0001F468\u200d\U0001F469\u200d" + ellipsis},
        {"invalid UTF-8 becomes a replacement character", "a\xff" "b", "a\ufffd" "b"},
    };
    for (const auto& c : cases) {
        const std::string got = plain(c.in);
        EXPECT_EQ(got, c.out) << c.name;
        // Whatever the input, the output stays within the cap.
        EXPECT_LE(chars(got), PLAIN_MAX_CHARS) << c.name;
    }
}

TEST(NotchUnitCode, AcceptsFourCapitalsAndFourDigits) {
    EXPECT_EQ(unit_code("COMP1010"), "COMP1010");
    // Unicode white space is trimmed first. Then exactly four ASCII capitals and four digits are
    // required, so an accented capital fails.
    EXPECT_EQ(unit_code("  COMP1010\t"), "COMP1010");
    EXPECT_EQ(unit_code("\u00a0COMP1010\u3000"), "COMP1010");
    for (const char* bad : {"comp1010", "Comp1010", "COMP101", "COMP10100", "COM1010", "COMP 1010", "", "COMP101X",
                            "\xc3\x89OMP1010"})
        EXPECT_EQ(unit_code(bad), std::nullopt) << bad;
}

TEST(NotchHexRgb, ReadsHashAndSixHexDigits) {
    // Each two-digit channel is divided by 255, with digits in either case. The hash is required
    // and nothing may surround the value.
    EXPECT_EQ(hex_rgb("#FF0080"), (Rgb{1.0, 0.0, 128.0 / 255.0}));
    EXPECT_EQ(hex_rgb("#aBcDeF"), (Rgb{0xab / 255.0, 0xcd / 255.0, 0xef / 255.0}));
    for (const char* bad : {"FF0080", "#FF008", "#FF00800", "#GG0000", "", "#", " #FF0080"})
        EXPECT_EQ(hex_rgb(bad), std::nullopt) << bad;
}

TEST(NotchBlank, OnlyUnicodeWhiteSpace) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \n\t\u00a0\u3000"));
    EXPECT_FALSE(is_blank(" x "));
    EXPECT_EQ(trim("\u2003 a b \u00a0"), "a b");
}

}  // namespace
}  // namespace tessel::notch
