#include "shell/crash_reload.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tessel::shell {
namespace {

using ms = std::chrono::milliseconds;
using Step = CrashReload::Step;

const long SPELL = CrashReload::SPELL.count();

// A crash at `at` (or, with retry, the try after a spell) and what the window does.
struct Event {
    long at;
    Step expect = Step::reload;
    bool retry = false;
};

struct Case {
    std::string name;
    std::vector<Event> events;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CrashReloadDays : public ::testing::TestWithParam<Case> {};

TEST_P(CrashReloadDays, ReloadsAFewTimesASpellThenWaitsOneOut) {
    CrashReload rule;
    for (const Event& e : GetParam().events) {
        if (e.retry) {
            ASSERT_TRUE(rule.retry_at()) << "no try due at " << e.at;
            EXPECT_LE(*rule.retry_at(), ms{e.at});
            rule.retried();
            continue;
        }
        EXPECT_EQ(rule.crashed(ms{e.at}), e.expect) << "crash at " << e.at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashReloadDays,
    ::testing::Values(
        Case{"three_reloads_then_the_fourth_gives_up",
             {{0}, {1'000}, {2'000}, {3'000, Step::give_up}}},
        // Once given up, further crashes (the notice's own process) change nothing.
        Case{"given_up_waits",
             {{0}, {1}, {2}, {3, Step::give_up}, {10, Step::wait}, {SPELL, Step::wait}}},
        // After the try, a page that has come right is brought back as after a first crash.
        Case{"after_the_try_it_counts_afresh",
             {{0}, {1}, {2}, {3, Step::give_up}, {SPELL + 3, Step::reload, true}, {SPELL + 10}, {SPELL + 11},
              {SPELL + 12}, {SPELL + 13, Step::give_up}}},
        // Crashes a spell apart are each brought back, however many.
        Case{"spread_out_crashes_always_reload",
             {{0}, {SPELL / 2 + 1}, {SPELL + 2}, {3 * SPELL / 2 + 3}, {2 * SPELL + 4}, {5 * SPELL / 2 + 5}}},
        // A reload exactly a spell ago still counts; a moment later it has left the spell.
        Case{"the_spell_s_edge",
             {{0}, {10}, {20}, {SPELL, Step::give_up}}},
        Case{"just_past_the_spell",
             {{0}, {10}, {20}, {SPELL + 1}, {SPELL + 2, Step::give_up}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(CrashReload, TheTryComesAWholeSpellAfterGivingUp) {
    // Even when the oldest reload is about to leave the spell, the window says
    // why it stopped for a whole spell rather than a moment.
    CrashReload rule;
    EXPECT_FALSE(rule.retry_at());
    ASSERT_EQ(rule.crashed(ms{0}), Step::reload);
    ASSERT_EQ(rule.crashed(ms{SPELL - 300}), Step::reload);
    ASSERT_EQ(rule.crashed(ms{SPELL - 200}), Step::reload);
    ASSERT_EQ(rule.crashed(ms{SPELL - 100}), Step::give_up);
    EXPECT_EQ(rule.retry_at(), ms{SPELL - 100} + CrashReload::SPELL);
    rule.retried();
    EXPECT_FALSE(rule.retry_at());
    EXPECT_EQ(rule.reloads(), 0u);
}

TEST(CrashReload, AShorterSpell) {
    CrashReload rule(ms{5'000});
    for (long at : {0L, 1L, 2L}) ASSERT_EQ(rule.crashed(ms{at}), Step::reload);
    ASSERT_EQ(rule.crashed(ms{3}), Step::give_up);
    EXPECT_EQ(rule.retry_at(), ms{5'003});
}

}  // namespace
}  // namespace tessel::shell
