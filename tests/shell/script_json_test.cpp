#include <gtest/gtest.h>

#include <string>

// The shell's internal header pulls in GTK; the one function is enough here.
namespace tessel::shell {
std::string script_json(const std::string& s);
}

namespace {

struct Case {
    const char* name;
    std::string in;
    std::string out;
};

// Pages are handed messages inside a script, where the two line separators
// end a string literal in older engines: they must leave escaped, and nothing
// else may change.
TEST(ScriptJson, EscapesOnlyTheTwoSeparators) {
    const std::string ls = "\xE2\x80\xA8", ps = "\xE2\x80\xA9";
    const Case cases[] = {
        {"empty", "", ""},
        {"plain", "{\"a\":1}", "{\"a\":1}"},
        {"line separator", "\"a" + ls + "b\"", "\"a\\u2028b\""},
        {"paragraph separator", "\"a" + ps + "b\"", "\"a\\u2029b\""},
        {"at both ends", ls + "x" + ps, "\\u2028x\\u2029"},
        {"side by side", ls + ps + ls, "\\u2028\\u2029\\u2028"},
        {"other characters with the same lead byte", "\xE2\x82\xAC \xE2\x80\x94 \xE2\x80\xA7", "\xE2\x82\xAC \xE2\x80\x94 \xE2\x80\xA7"},
        {"a lead byte cut short at the end", "ab\xE2\x80", "ab\xE2\x80"},
        {"a lone lead byte before a separator", "\xE2" + ls, "\xE2\\u2028"},
    };
    for (const auto& c : cases) EXPECT_EQ(tessel::shell::script_json(c.in), c.out) << c.name;
}

TEST(ScriptJson, KeepsALongMessageWhole) {
    std::string in(3 << 20, 'x');
    in[1 << 20] = '\xE2';
    in.replace(2 << 20, 3, "\xE2\x80\xA8");
    std::string out = tessel::shell::script_json(in);
    ASSERT_EQ(out.size(), in.size() + 3);
    EXPECT_EQ(out.substr(2 << 20, 6), "\\u2028");
    EXPECT_EQ(out[1 << 20], '\xE2');
}

}  // namespace
