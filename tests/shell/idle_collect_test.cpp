#include "shell/idle_collect.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tessel::shell {
namespace {

using ms = std::chrono::milliseconds;

// One step of a day: what happened at a moment, and whether a collection
// should start then.
struct Step {
    long at;
    enum Kind { leave, act, ask, done } kind;
    bool expect_due = false;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IdleCollectDays : public ::testing::TestWithParam<Case> {};

TEST_P(IdleCollectDays, CollectsOnlyOnceQuietAfterAPageWasLeft) {
    IdleCollect collect;
    for (const Step& step : GetParam().steps) {
        const ms now{step.at};
        switch (step.kind) {
            case Step::leave: collect.page_left(now); break;
            case Step::act: collect.activity(now); break;
            case Step::done: collect.collected(); break;
            case Step::ask: EXPECT_EQ(collect.take_due(now), step.expect_due) << "asked at " << step.at; break;
        }
    }
}

const long Q = IdleCollect::QUIET.count();

INSTANTIATE_TEST_SUITE_P(
    Steps, IdleCollectDays,
    ::testing::Values(
        Case{"nothing_left_nothing_collected", {{0, Step::act}, {10 * Q, Step::ask, false}}},
        Case{"quiet_after_leaving_collects_once",
             {{0, Step::leave}, {Q - 1, Step::ask, false}, {Q, Step::ask, true}, {Q, Step::done},
              {10 * Q, Step::ask, false}}},
        // Typing or an answer streaming in keeps pushing the moment out.
        Case{"streaming_never_collects",
             {{0, Step::leave}, {Q / 2, Step::act}, {Q, Step::ask, false}, {Q + Q / 2, Step::act},
              {2 * Q, Step::ask, false}, {2 * Q + Q / 2, Step::act}, {3 * Q, Step::ask, false},
              {3 * Q + Q / 2, Step::ask, true}}},
        // A late clock reading for an earlier event does not bring it forward.
        Case{"activity_out_of_order_keeps_latest",
             {{0, Step::leave}, {2 * Q, Step::act}, {Q, Step::act}, {2 * Q + Q / 2, Step::ask, false},
              {3 * Q, Step::ask, true}}},
        // One collection at a time; a page left meanwhile gets its own after.
        Case{"page_left_during_collection_waits_for_it",
             {{0, Step::leave}, {Q, Step::ask, true}, {Q + 1, Step::leave}, {3 * Q, Step::ask, false},
              {3 * Q, Step::done}, {3 * Q, Step::ask, true}, {3 * Q, Step::done}, {9 * Q, Step::ask, false}}},
        Case{"many_pages_left_one_collection",
             {{0, Step::leave}, {1, Step::leave}, {2, Step::leave}, {Q + 2, Step::ask, true}, {Q + 2, Step::done},
              {5 * Q, Step::ask, false}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(IdleCollect, NextCheckFollowsTheLastActivity) {
    IdleCollect collect;
    EXPECT_FALSE(collect.next_check());
    collect.page_left(ms{100});
    EXPECT_EQ(collect.next_check(), ms{100} + IdleCollect::QUIET);
    collect.activity(ms{900});
    EXPECT_EQ(collect.next_check(), ms{900} + IdleCollect::QUIET);
    ASSERT_TRUE(collect.take_due(ms{900} + IdleCollect::QUIET));
    EXPECT_FALSE(collect.next_check()) << "no check while a collection is in flight";
    collect.page_left(ms{7000});
    EXPECT_FALSE(collect.next_check());
    collect.collected();
    EXPECT_EQ(collect.next_check(), ms{7000} + IdleCollect::QUIET);
}

}  // namespace
}  // namespace tessel::shell
