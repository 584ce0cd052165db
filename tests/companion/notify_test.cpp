/*
 * Tests quiet-hour parsing and the notify and seed flows against a record in a TempDir. Sinks
 * builds the three callbacks notify uses, for posting, nudging and saying a title, and records
 * each use; its refuse field makes posting fail. Cases check the NotifyOutcome of each offer,
 * which offers reach the sinks, and what ends up in the notified list of the saved state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion/notify.hpp"
#include "companion/state.hpp"
#include "companion/temp_dir.hpp"

using namespace tessel;
using namespace tessel::companion;

// parse_hm returns minutes since midnight, so "7:05" is 7 * 60 + 5 = 425. It allows surrounding
// spaces, one '+' per part, spaces around the colon and leading zeros. It refuses 24:00, minute
// 60, a seconds part, missing parts, signs it does not allow, trailing text and hours too large
// for 32 bits.
TEST(QuietHours, ReadsHoursAndMinutes) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> minutes;
    };
    const Case cases[] = {
        {"7:05", 425},     {"22:00", 1320},   {" 07:00 ", 420}, {"+7:+05", 425}, {"7 : 05", 425},
        {"0:00", 0},       {"23:59", 1439},   {"24:00", {}},    {"7", {}},       {"7:60", {}},
        {"7:00:00", {}},   {":30", {}},       {"7:", {}},       {"-1:00", {}},   {"7:0x", {}},
        {"++7:00", {}},    {"9am", {}},       {"", {}},         {"4294967296:00", {}},
        {"000000000000000000007:00", 420},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hm(c.text), c.minutes) << '"' << c.text << '"';
}

// From is inside the window and to is not: 22:00 to 07:00 is quiet at 419 but not at 420. Equal
// ends give no window, and an unreadable end makes nothing quiet.
TEST(QuietHours, WindowsAcrossMidnightAndWithinADay) {
    struct Case {
        const char* from;
        const char* to;
        std::uint32_t now;
        bool quiet;
    };
    const Case cases[] = {
        {"22:00", "07:00", 419, true},  {"22:00", "07:00", 420, false}, {"22:00", "07:00", 1319, false},
        {"22:00", "07:00", 1320, true}, {"22:00", "07:00", 0, true},    {"22:00", "07:00", 1439, true},
        {"13:00", "14:00", 779, false}, {"13:00", "14:00", 780, true},  {"13:00", "14:00", 839, true},
        {"13:00", "14:00", 840, false}, {"09:00", "09:00", 540, false}, {"9am", "07:00", 0, false},
        {"22:00", "", 1380, false},     {"0:00", "23:59", 1438, true},  {"0:00", "23:59", 1439, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_quiet_hours(c.from, c.to, c.now), c.quiet) << c.from << "-" << c.to << " at " << c.now;
}

namespace {

struct Sinks {
    std::vector<std::pair<std::string, std::string>> posted;
    int nudges = 0;
    std::vector<std::string> said;
    std::optional<std::string> refuse;
    // The callbacks capture this, so the Sinks must outlive the NotifySinks it returns. Posting is
    // recorded before refuse is checked, so refused posts are counted too.
    NotifySinks make() {
        return {
            [this](const std::string& t, const std::string& b) -> Result<void> {
                posted.emplace_back(t, b);
                if (refuse) return fail(*refuse);
                return {};
            },
            [this] { ++nudges; },
            [this](const std::string& t) { said.push_back(t); },
        };
    }
};

// Equal from and to give no quiet window, so these settings never hold a notification back.
const NotifySettings NEVER_QUIET{"on", "09:00", "09:00"};

}  // namespace

TEST(Notify, PostsEachIdOnceAndNudgesTheOrbAndTheNotch) {
    TempDir dir;
    Sinks sinks;
    // Defaults to minute 600 (10:00) and to settings that are never quiet.
    auto offer = [&](const std::string& id, std::uint32_t now = 600, const NotifySettings& s = NEVER_QUIET) {
        return notify(dir.path(), s, id, "ABCD1234 mark released", "A mark is out", now, sinks.make());
    };
    EXPECT_EQ(offer("mark:1"), NotifyOutcome::posted);
    EXPECT_EQ(offer("mark:1"), NotifyOutcome::already);
    EXPECT_EQ(offer("   "), NotifyOutcome::blank);
    EXPECT_EQ(offer(""), NotifyOutcome::blank);
    // Only the exact "on" turns notifications on; "On" and "off" both answer off.
    EXPECT_EQ(offer("mark:2", 600, {"On", "09:00", "09:00"}), NotifyOutcome::off);
    EXPECT_EQ(offer("mark:2", 600, {"off", "09:00", "09:00"}), NotifyOutcome::off);
    // Held back by quiet hours and not recorded: offered again after them, it is posted.
    EXPECT_EQ(offer("mark:2", 419, NotifySettings{}), NotifyOutcome::quiet);
    EXPECT_EQ(offer("mark:2", 420, NotifySettings{}), NotifyOutcome::posted);
    EXPECT_EQ(sinks.posted.size(), 2u);
    EXPECT_EQ(sinks.nudges, 2);
    // Each post also says its title once.
    EXPECT_EQ(sinks.said, (std::vector<std::string>{"ABCD1234 mark released", "ABCD1234 mark released"}));
    EXPECT_EQ(load_state(dir.path()).notified, (std::vector<std::string>{"mark:1", "mark:2"}));
}

TEST(Notify, ARefusedNotificationStaysRecordedAndStillNudges) {
    TempDir dir;
    Sinks sinks;
    sinks.refuse = "The name org.freedesktop.Notifications was not provided";
    EXPECT_EQ(notify(dir.path(), NEVER_QUIET, "due:7", "t", "b", 600, sinks.make()), NotifyOutcome::refused_by_desktop);
    EXPECT_EQ(sinks.nudges, 1);
    EXPECT_EQ(sinks.said.size(), 1u);
    EXPECT_EQ(load_state(dir.path()).notified, std::vector<std::string>{"due:7"});
    sinks.refuse.reset();
    // The refused id was recorded, so offering it again answers already without posting.
    EXPECT_EQ(notify(dir.path(), NEVER_QUIET, "due:7", "t", "b", 600, sinks.make()), NotifyOutcome::already);
    EXPECT_EQ(sinks.posted.size(), 1u);
}

TEST(Notify, KeepsTheNewestAndSeedsOnce) {
    TempDir dir;
    Sinks sinks;
    std::vector<std::string> ids;
    for (int i = 0; i < 501; ++i) ids.push_back("class:" + std::to_string(i));
    ids.push_back("   ");
    // Seeding 501 ids keeps the newest NOTIFIED_KEPT. The front is "class:1", so the oldest,
    // "class:0", fell out, and the trailing blank was skipped.
    ASSERT_TRUE(seed_notified(dir.path(), ids));
    EXPECT_FALSE(seed_notified(dir.path(), {"block:x"}));
    auto state = load_state(dir.path());
    ASSERT_EQ(state.notified.size(), NOTIFIED_KEPT);
    EXPECT_EQ(state.notified.front(), "class:1");
    // The one that fell out can be posted again; a kept one cannot.
    EXPECT_EQ(notify(dir.path(), NEVER_QUIET, "class:500", "t", "b", 600, sinks.make()), NotifyOutcome::already);
    // "class:0" is no longer on record, so it posts and is appended, pushing "class:1" out.
    EXPECT_EQ(notify(dir.path(), NEVER_QUIET, "class:0", "t", "b", 600, sinks.make()), NotifyOutcome::posted);
    state = load_state(dir.path());
    EXPECT_EQ(state.notified.size(), NOTIFIED_KEPT);
    EXPECT_EQ(state.notified.back(), "class:0");
    EXPECT_EQ(state.notified.front(), "class:2");
}

TEST(Notify, AnUnreadableRecordHoldsNotificationsBack) {
    TempDir dir;
    Sinks sinks;
    // A folder where the record should be: it cannot be read nor replaced.
    std::filesystem::create_directories(dir.path() / STATE_FILE);
    // A folder where the record should be can be neither read nor replaced, so nothing is posted.
    EXPECT_EQ(notify(dir.path(), NEVER_QUIET, "due:1", "t", "b", 600, sinks.make()), NotifyOutcome::no_record);
    EXPECT_TRUE(sinks.posted.empty());
    // A damaged record reads as the defaults and is replaced, so posting goes on.
    std::filesystem::remove(dir.path() / STATE_FILE);
    dir.write(STATE_FILE, "{not json");
    EXPECT_EQ(notify(dir.path(), NEVER_QUIET, "due:1", "t", "b", 600, sinks.make()), NotifyOutcome::posted);
}
