#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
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

// A record that is there but cannot be read may still be sound: the start-up
// step and the other writers leave it alone for the run.
TEST(FirstHome, AnUnreadableRecordIsNeverOverwritten) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO in its place", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a link that loops", [](const fs::path& p) { fs::create_symlink(p, p); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("settings.json", "{}");
        const fs::path file = dir.path() / STATE_FILE;
        c.make(file);
        const auto kind = fs::symlink_status(file).type();
        const auto loaded = read_state(dir.path());
        EXPECT_EQ(loaded.source, StateSource::Unreadable) << c.name;
        EXPECT_EQ(loaded.state, PimState{}) << c.name;

        auto state = settle_first_home(dir.path());
        EXPECT_EQ(state, PimState{}) << c.name;
        EXPECT_FALSE(seed_notified(dir.path(), {"class:1"})) << c.name;
        spend_offer(dir.path());
        EXPECT_EQ(fs::symlink_status(file).type(), kind) << c.name;
        // Nothing else was written beside it either.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << c.name;
    }
    // Missing and invalid records are no such case: they are decided and saved.
    TempDir dir;
    EXPECT_EQ(read_state(dir.path()).source, StateSource::Missing);
    dir.write(STATE_FILE, "{not json");
    EXPECT_EQ(read_state(dir.path()).source, StateSource::Invalid);
    dir.write(STATE_FILE, R"({"home":"orb"})");
    EXPECT_EQ(read_state(dir.path()).source, StateSource::Read);
}

// Seeding takes each id in once, in order, in one pass: a million ids with
// repeats and blanks finish and leave the newest 500 distinct ones.
TEST(NotifySeed, AMillionIdsAreTakenInOnceEach) {
    TempDir dir;
    dir.write(STATE_FILE, R"({"home":"orb","notified":["id:999999","old:1"]})");
    std::vector<std::string> ids;
    ids.reserve(2'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
        ids.push_back("id:" + std::to_string(i));
        if (i % 3 == 0) ids.push_back("id:" + std::to_string(i / 2));  // a repeat
        if (i % 1000 == 0) ids.push_back("  ");
    }
    ASSERT_TRUE(seed_notified(dir.path(), ids));
    const auto state = load_state(dir.path());
    EXPECT_TRUE(state.seeded);
    ASSERT_EQ(state.notified.size(), NOTIFIED_KEPT);
    // "id:999999" was already on record, so the newest taken in is "id:999998".
    EXPECT_EQ(state.notified.back(), "id:999998");
    EXPECT_EQ(state.notified.front(), "id:999499");
    EXPECT_FALSE(seed_notified(dir.path(), ids));
}
