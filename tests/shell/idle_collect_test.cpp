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
    enum Kind { leave, act, ask, done, lost } kind;
    bool expect_due = false;
    long took = 100;  // for done: how long the web process took to answer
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
            case Step::done: collect.collected(now, ms{step.took}); break;
            case Step::lost: collect.lost(); break;
            case Step::ask: EXPECT_EQ(collect.take_due(now), step.expect_due) << "asked at " << step.at; break;
        }
    }
}

const long Q = IdleCollect::QUIET.count();
const long SLOW = IdleCollect::SLOW.count();
const long REST = IdleCollect::REST_FACTOR;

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
              {5 * Q, Step::ask, false}}},
        // A collection that is slower than the shell's wait for it is still
        // running: nothing new starts until the web process has answered.
        Case{"an_unanswered_collection_blocks_the_next",
             {{0, Step::leave}, {Q, Step::ask, true}, {Q + 1, Step::leave}, {Q + 20'000, Step::ask, false},
              {Q + 60'000, Step::ask, false}}},
        // A slow one (12 s) makes the next wait REST times as long after it.
        Case{"a_slow_collection_rests_before_the_next",
             {{0, Step::leave}, {Q, Step::ask, true}, {Q + 1, Step::leave},
              {Q + 12'000, Step::done, false, 12'000}, {Q + 12'000 + 12'000 * REST - 1, Step::ask, false},
              {Q + 12'000 + 12'000 * REST, Step::ask, true}}},
        Case{"a_quick_collection_adds_no_rest",
             {{0, Step::leave}, {Q, Step::ask, true}, {Q + 1, Step::leave}, {Q + 100, Step::done, false, SLOW - 1},
              {2 * Q + 1, Step::ask, true}}},
        // A web process that ended mid-collection answers with an error long
        // after it was asked; that time held no page, so the new process
        // collects once quiet, with no rest.
        Case{"a_collection_ended_by_a_crash_adds_no_rest",
             {{0, Step::leave}, {Q, Step::ask, true}, {Q + 1'440, Step::lost}, {Q + 1'500, Step::leave},
              {2 * Q + 1'499, Step::ask, false}, {2 * Q + 1'500, Step::ask, true}}},
        // Nor does it cut short the rest a slow one before it earned.
        Case{"a_lost_collection_keeps_an_earlier_rest",
             {{0, Step::leave}, {Q, Step::ask, true}, {Q + 1, Step::leave}, {Q + 2'000, Step::done, false, 2'000},
              {Q + 2'100, Step::lost}, {2 * Q + 2'100, Step::ask, false},
              {Q + 2'000 + 2'000 * REST - 1, Step::ask, false}, {Q + 2'000 + 2'000 * REST, Step::ask, true}}},
        // However slow, the rest has an end.
        Case{"the_rest_is_bounded",
             {{0, Step::leave}, {Q, Step::ask, true}, {Q + 1, Step::leave}, {Q + 600'000, Step::done, false, 600'000},
              {Q + 600'000 + IdleCollect::LONGEST_REST.count(), Step::ask, true}}}),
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
    collect.collected(ms{7100}, ms{200});
    EXPECT_EQ(collect.next_check(), ms{7000} + IdleCollect::QUIET);
    ASSERT_TRUE(collect.take_due(ms{7000} + IdleCollect::QUIET));
    collect.page_left(ms{20'000});
    collect.collected(ms{20'000}, ms{3000});
    EXPECT_EQ(collect.next_check(), ms{20'000} + ms{3000} * IdleCollect::REST_FACTOR)
        << "after a slow collection the check waits out its rest";
}

}  // namespace
}  // namespace tessel::shell
