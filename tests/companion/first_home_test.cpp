#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion/state.hpp"
#include "temp_dir.hpp"

using namespace tessel::companion;

TEST(FirstHome, DecisionAsksInOrderAndStopsAtTheFirstFound) {
    std::vector<std::string> asked;
    auto found = [&](std::vector<std::string> present) {
        return [&asked, present](std::string_view name) {
            asked.emplace_back(name);
            return std::find(present.begin(), present.end(), name) != present.end();
        };
    };
    EXPECT_EQ(decide_first_home(PimState{}, found({})), (FirstHome{"notch", false}));
    EXPECT_EQ(asked, (std::vector<std::string>{"pim.json", "settings.json", "onboarding.json"}));

    asked.clear();
    EXPECT_EQ(decide_first_home(PimState{}, found({"settings.json", "onboarding.json"})), (FirstHome{"orb", true}));
    EXPECT_EQ(asked, (std::vector<std::string>{"pim.json", "settings.json"}));

    asked.clear();
    PimState named;
    named.home = "";  // even an empty name counts as named
    EXPECT_EQ(decide_first_home(named, found({"pim.json"})), std::nullopt);
    EXPECT_TRUE(asked.empty());
}

TEST(FirstHome, StartUpStepAgainstAnAppDataFolder) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::string> home;
        bool offer;
    };
    const Case cases[] = {
        {"first start", {}, "notch", false},
        {"settings only", {{"settings.json", "{}"}}, "orb", true},
        {"onboarding only", {{"onboarding.json", "{}"}}, "orb", true},
        {"pim.json that is not JSON", {{"pim.json", "{not json"}}, "orb", true},
        {"pim.json without a home", {{"pim.json", R"({"offer": false})"}}, "orb", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& [name, text] : c.files) dir.write(name, text);
        auto state = settle_first_home(dir.path());
        EXPECT_EQ(state.home, c.home) << c.name;
        EXPECT_EQ(state.offer, c.offer) << c.name;
        // Saved at once, as the whole record with that home.
        PimState expected;
        expected.home = c.home;
        expected.offer = c.offer;
        EXPECT_EQ(dir.read(STATE_FILE), serialise_state(expected).value()) << c.name;
    }
}

TEST(FirstHome, NamedHomeLeavesTheFileUntouched) {
    TempDir dir;
    const std::string text = "{\"home\":\"notch\",  \"offer\": true, \"notified\": [\"x\"], \"mood\": 1}\n";
    dir.write(STATE_FILE, text);
    dir.write("settings.json", "{}");
    auto before = std::filesystem::last_write_time(dir.path() / STATE_FILE);
    auto state = settle_first_home(dir.path());
    EXPECT_EQ(state.home, "notch");
    EXPECT_TRUE(state.offer);
    EXPECT_EQ(dir.read(STATE_FILE), text);
    EXPECT_EQ(std::filesystem::last_write_time(dir.path() / STATE_FILE), before);
}
