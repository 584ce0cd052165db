/*
 * Tests the depth guard around JSON reading. nests_deeper_than scans text for brackets outside
 * strings. parse_json refuses text nested past MAX_JSON_DEPTH with JSON_TOO_DEEP, while text that
 * is merely not JSON comes back as a discarded value. Reads into OrderedJson keep key order.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include "support/deep_json.hpp"

using namespace tessel;
using test_json::nested;

namespace {

struct DepthCase {
    const char* name;
    std::string text;
    bool too_deep;
};

}  // namespace

TEST(JsonDepth, CountsOnlyRealNestingUpToTheLimit) {
    const std::string quoted_brackets = "[\"" + std::string(1000, '[') + "\"]";
    std::string siblings = "[";
    // Two thousand siblings, each two levels deep: depth is the deepest point, three here, not a
    // sum over the siblings.
    for (int i = 0; i < 2000; ++i) siblings += "[[]],";
    siblings += "[]]";
    // The escaped quote does not close the string, so the braces after it are string text and add
    // no depth.
    const std::string escaped_quote = "[\"\\\"" + std::string(1000, '{') + "\"]";
    const DepthCase cases[] = {
        {"scalar", "42", false},
        {"arrays at the limit", nested(MAX_JSON_DEPTH), false},
        {"objects at the limit", nested(MAX_JSON_DEPTH, true), false},
        {"arrays one past", nested(MAX_JSON_DEPTH + 1), true},
        {"objects one past", nested(MAX_JSON_DEPTH + 1, true), true},
        {"a hostile page's payload", nested(100'000), true},
        {"siblings do not add up", siblings, false},
        {"brackets inside a string", quoted_brackets, false},
        {"an escaped quote keeps the string open", escaped_quote, false},
        {"stray closers do not buy depth", std::string(1000, ']') + nested(MAX_JSON_DEPTH + 1), true},
    };
    for (const auto& c : cases) EXPECT_EQ(nests_deeper_than(c.text), c.too_deep) << c.name;
}

TEST(JsonDepth, ParseRefusesDeepTextWithOneSentenceAndReadsTheRest) {
    auto deep = parse_json(nested(100'000, true));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "The data is nested more than 256 levels deep, which Tessel does not read.");

    auto deep_ordered = parse_json<OrderedJson>(nested(MAX_JSON_DEPTH + 1));
    ASSERT_FALSE(deep_ordered);
    EXPECT_EQ(deep_ordered.error().message, JSON_TOO_DEEP);

    // At the limit the value is whole, and copying and writing it stay shallow.
    auto edge = parse_json<OrderedJson>(nested(MAX_JSON_DEPTH, true));
    ASSERT_TRUE(edge);
    const OrderedJson copy = *edge;
    // Writing the copy back gives the input exactly, so nothing was cut at the limit.
    EXPECT_EQ(copy.dump(), nested(MAX_JSON_DEPTH, true));

    auto broken = parse_json("{\"a\": [1, 2");
    ASSERT_TRUE(broken) << "text that is not JSON is the caller's to judge";
    EXPECT_TRUE(broken->is_discarded());

    auto ordered = parse_json<OrderedJson>(R"({"z":1,"a":{"y":2,"b":3}})");
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->dump(), R"({"z":1,"a":{"y":2,"b":3}})");
}

// The library ends its input at a NUL byte; the reader must not take the part
// before one for the whole text.
TEST(JsonRead, TextWithANulByteIsNotJson) {
    using namespace std::string_view_literals;
    // The sv literals keep each NUL and what follows it; every such text must be discarded whole.
    for (const std::string_view text : {"{\"a\":1}\0{\"b\":2}"sv, "1\0["sv, "\0"sv, "[1]\0"sv}) {
        auto read = parse_json(text);
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->is_discarded()) << read->dump();
    }
}
