/*
 * Checks run_blocking, which hands a work function to a Pool and blocks the caller until its
 * Result comes back. Waiting steers the wait with an optional deadline and its late error, and a
 * thrown mapper that turns an escaping exception's text into an Error. Errors the work returns
 * pass through unmapped. A std exception reaches the mapper with its what() text, any other throw
 * reaches it as "an unknown failure", and a job the pool drops ends the wait with a mapped error.
 */
#include "core/blocking.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

using tessel::Error;
using tessel::Result;
using tessel::runtime::Pool;
using tessel::runtime::run_blocking;
using tessel::runtime::Waiting;
using Clock = std::chrono::steady_clock;

namespace {

// The thrown mapper used by these tests: its prefix lets a case tell a mapped exception from an
// error the work returned itself.
Error wrapped(const std::string& what) {
    return Error{"could not: " + what};
}

}  // namespace

TEST(RunBlocking, AnswersWithTheWorksResultOrItsMappedException) {
    struct Case {
        const char* name;
        std::function<Result<int>()> work;
        Result<int> expected;
    };
    const Case cases[] = {
        {"value", [] { return Result<int>(7); }, 7},
        {"error, not mapped", [] { return Result<int>(tessel::fail("no such file")); }, tessel::fail("no such file")},
        {"std exception", []() -> Result<int> { throw std::runtime_error("tool crashed"); },
         tessel::fail("could not: tool crashed")},
        {"other throw", []() -> Result<int> { throw 42; }, tessel::fail("could not: an unknown failure")},
    };
    Pool pool(2);
    for (const auto& c : cases) {
        // Each case also runs with a deadline an hour away, which never passes, so the timed wait
        // must give the same answer as the plain one.
        for (bool with_deadline : {false, true}) {
            Waiting waiting{.thrown = wrapped};
            if (with_deadline) waiting.deadline = Clock::now() + std::chrono::hours(1);
            EXPECT_EQ(run_blocking(c.work, waiting, pool), c.expected)
                << c.name << (with_deadline ? " (deadline)" : "");
        }
    }
}

TEST(RunBlocking, VoidWorkAndDefaultWaitingPassErrorsThrough) {
    Pool pool(1);
    EXPECT_TRUE(run_blocking([]() -> Result<void> { return {}; }, {}, pool));
    // A default Waiting has no mapper, so the exception's text becomes the message exactly as it
    // was thrown.
    auto thrown = run_blocking([]() -> Result<void> { throw std::runtime_error("kept as said"); }, {}, pool);
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message, "kept as said");
}

// A pool that is shutting down drops the job: the wait must end with an error
// rather than wait for an answer that will never come.
TEST(RunBlocking, AJobThePoolDropsEndsTheWaitWithTheMappedError) {
    Pool pool(1);
    pool.join();
    bool ran = false;
    auto r = run_blocking(
        [&ran]() -> Result<int> {
            ran = true;
            return 1;
        },
        {.thrown = wrapped}, pool);
    ASSERT_FALSE(r);
    // Only the prefix is pinned; rfind at position 0 returns 0 just when the message starts with
    // it.
    EXPECT_EQ(r.error().message.rfind("could not: ", 0), 0u) << r.error().message;
    // The joined pool never starts the job, so ran stays false.
    EXPECT_FALSE(ran);
}

TEST(RunBlocking, PastTheDeadlineAnswersLateAndTheWorkStillFinishes) {
    Pool pool(1);
    std::promise<void> release;
    // The work blocks on this gate, so it is still running when the deadline, already passed,
    // makes run_blocking answer with the late error.
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> finished;
    auto done = finished.get_future();
    auto r = run_blocking(
        [gate, &finished]() -> Result<int> {
            gate.wait();
            finished.set_value();
            return 5;
        },
        {.deadline = Clock::now(), .late = Error{"too slow"}}, pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "too slow");
    // The late answer goes to a promise nobody waits on, which must be harmless.
    release.set_value();
    // finished is captured by reference, so the test waits until the work has used it before the
    // test's locals go away.
    done.wait();
    pool.join();
}

TEST(RunBlocking, RunsOnThePoolNotTheCallingThread) {
    Pool pool(1);
    const auto caller = std::this_thread::get_id();
    auto r = run_blocking([]() -> Result<std::thread::id> { return std::this_thread::get_id(); }, {}, pool);
    ASSERT_TRUE(r);
    EXPECT_NE(*r, caller);
}
