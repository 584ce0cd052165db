#pragma once
// The table of student names every name writer is held to, shared with the
// front end's tests (tests/fixtures/names.json): what all writers share, and
// each writer's own rule under its id (and, where a rule does not settle at
// once, what a second pass makes of its name).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

namespace tessel::test_names {

using Writer = std::function<std::optional<std::string>(const std::string&)>;

inline nlohmann::json table() {
    std::ifstream in(std::string(TESSEL_FIXTURES) + "/names.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

struct Rule {
    std::string id;          // the writer's key in the table
    std::size_t max_bytes;   // the longest name it writes
    bool shortens;           // cuts a long name, or refuses it
    bool settles = true;     // applied to its own output, changes nothing
};

inline std::string shown(const std::optional<std::string>& name) { return name.value_or("(refused)"); }

inline void check(const Rule& rule, const Writer& write) {
    const auto all = table();
    auto settles = [&](const std::optional<std::string>& got, const std::string& why) {
        if (rule.settles && got) {
            EXPECT_EQ(shown(write(*got)), *got) << why << ": a second pass changed it";
        }
    };
    for (const auto& c : all["safety"]) {
        const std::string why = c["why"].get<std::string>();
        const auto got = write(c["name"].get<std::string>());
        EXPECT_EQ(shown(got), c["expect"].get<std::string>()) << why;
        settles(got, why);
    }
    for (const auto& c : all["particular"]) {
        if (!c["expect"].contains(rule.id)) continue;
        const std::string why = c["why"].get<std::string>();
        const auto& expect = c["expect"][rule.id];
        const auto got = write(c["name"].get<std::string>());
        EXPECT_EQ(shown(got), expect.is_null() ? "(refused)" : expect.get<std::string>()) << why;
        if (c.contains("again") && c["again"].contains(rule.id)) {
            if (got) {
                EXPECT_EQ(shown(write(*got)), c["again"][rule.id].get<std::string>()) << why << ": a second pass";
            }
        } else {
            settles(got, why);
        }
    }
    for (const auto& c : all["long"]) {
        const std::string why = c["why"].get<std::string>();
        const std::string unit = c["repeat"].get<std::string>(), ext = c["ext"].get<std::string>();
        std::string name;
        for (int i = 0; i < c["times"].get<int>(); ++i) name += unit;
        name += ext;
        const auto got = write(name);
        if (!rule.shortens) {
            EXPECT_EQ(shown(got), name.size() > rule.max_bytes ? "(refused)" : name) << why;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << why;
        EXPECT_LE(got->size(), rule.max_bytes) << why;
        ASSERT_GT(got->size(), ext.size()) << why;
        EXPECT_EQ(got->substr(got->size() - ext.size()), ext) << why;
        std::string stem = got->substr(0, got->size() - ext.size());
        std::size_t repeats = 0;
        while (stem.starts_with(unit)) stem.erase(0, unit.size()), ++repeats;
        EXPECT_TRUE(stem.empty() && repeats >= 1) << why << ": " << *got;
        settles(got, why);
    }
}

}  // namespace tessel::test_names
