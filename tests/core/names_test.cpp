#include "core/names.hpp"

#include <gtest/gtest.h>

#include "support/name_table.hpp"

namespace tessel::core {
namespace {

// Every case of the shared table keeps what the safety part keeps.
TEST(Names, TheSharedTableSafety) {
    // Held by name: a range over a member of the returned table would outlive it.
    const auto table = test_names::table();
    for (const auto& c : table["safety"]) {
        EXPECT_EQ(drop_disguises(c["name"].get<std::string>()), c["expect"].get<std::string>()) << c["why"].get<std::string>();
    }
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

TEST(Names, InvalidBytesAndJoiners) {
    EXPECT_EQ(drop_disguises("a\xFF"), "a\xEF\xBF\xBD");
    const std::string zwj = "\xE2\x80\x8D", zwnj = "\xE2\x80\x8C";
    const struct {
        std::string text, kept;
    } cases[] = {
        {"re" + zwj + "port", "report"},                                            // Latin: nothing to join
        {"\xD0\xB0" + zwnj + "\xD0\xB1", "\xD0\xB0\xD0\xB1"},                  // Cyrillic neither
        {"\xD8\xA8" + zwnj + "\xD9\x87", "\xD8\xA8" + zwnj + "\xD9\x87"},      // Persian keeps it
        {"\xE0\xA4\x95\xE0\xA5\x8D" + zwj + "\xE0\xA4\xB7", "\xE0\xA4\x95\xE0\xA5\x8D" + zwj + "\xE0\xA4\xB7"},  // after a virama
        {"\xF0\x9F\x91\xA9" + zwj + "\xF0\x9F\x92\xBB", "\xF0\x9F\x91\xA9" + zwj + "\xF0\x9F\x92\xBB"},  // emoji
        {"\xF0\x9F\x91\xA9" + zwnj + "\xF0\x9F\x92\xBB", "\xF0\x9F\x91\xA9\xF0\x9F\x92\xBB"},  // no ZWNJ in emoji
        {"a" + zwj + "\xF0\x9F\x92\xBB", "a\xF0\x9F\x92\xBB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drop_disguises(c.text), c.kept) << c.text;
        EXPECT_EQ(drop_disguises(c.kept), c.kept) << c.text;
    }
}

}  // namespace
}  // namespace tessel::core
