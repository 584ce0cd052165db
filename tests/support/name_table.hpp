#pragma once
// The table of student names every name writer is held to, shared with the
// front end's tests (tests/fixtures/names.json).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

namespace tessel::test_names {

using Writer = std::function<std::optional<std::string>(const std::string&)>;

inline nlohmann::json cases() {
    std::ifstream in(std::string(TESSEL_FIXTURES) + "/names.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str())["cases"];
}

inline std::string replaced(std::string text, const std::string& fallback) {
    const std::string mark = "{fallback}";
    if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), fallback);
    return text;
}

// Runs every case through the writer. A writer with a length limit cuts the
// repeated cases to some whole number of repeats, at least one.
inline void check(const Writer& write, const std::string& fallback) {
    for (const auto& c : cases()) {
        const std::string why = c["why"].get<std::string>();
        if (c.contains("repeat")) {
            const std::string unit = c["repeat"].get<std::string>(), ext = c["ext"].get<std::string>();
            std::string name;
            for (int i = 0; i < c["times"].get<int>(); ++i) name += unit;
            const auto got = write(name + ext);
            ASSERT_TRUE(got.has_value()) << why;
            ASSERT_GT(got->size(), ext.size()) << why;
            EXPECT_EQ(got->substr(got->size() - ext.size()), ext) << why;
            std::string stem = got->substr(0, got->size() - ext.size());
            std::size_t repeats = 0;
            while (stem.starts_with(unit)) stem.erase(0, unit.size()), ++repeats;
            EXPECT_TRUE(stem.empty() && repeats >= 1) << why << ": " << *got;
            EXPECT_LT(got->size(), name.size() + ext.size()) << why << ": not cut";
            continue;
        }
        const auto got = write(c["name"].get<std::string>());
        EXPECT_EQ(got.value_or("(refused)"), replaced(c["expect"].get<std::string>(), fallback)) << why;
    }
}

}  // namespace tessel::test_names
