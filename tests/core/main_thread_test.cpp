/*
 * Tests main_thread::call, which posts a job to the installed main-thread poster and blocks its
 * caller until the job answers through a done callback. Only the first answer counts. A limit that
 * passes gives LATE, a job that lets go of the callback unanswered or is never run gives DROPPED,
 * and a throw gives its text. On the main thread the job runs inline, with SELF_WAIT if no answer
 * came. QueuedLoop stands in for the main loop.
 */
#include "core/main_thread.hpp"
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace tessel;

namespace {

// A main thread of the test's own: runs what is posted until told to stop.
class QueuedLoop {
public:
    QueuedLoop() {
        // Posting only queues the job; it runs when run_until takes it on the thread running the
        // loop.
        main_thread::install([this](std::function<void()> fn) {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        });
    }
    // Uninstalled on destruction, so later tests cannot post into a freed queue.
    ~QueuedLoop() { main_thread::install(nullptr); }
    // Runs posted work on this (the main) thread until `done` holds.
    void run_until(const std::atomic<bool>& done, bool drop = false) {
        while (!done) {
            std::function<void()> fn;
            {
                // The job is moved out under the lock and run after the lock is released, so a
                // running job can post again without deadlocking.
                std::lock_guard lock(m_mutex);
                if (!m_queue.empty()) {
                    fn = std::move(m_queue.front());
                    m_queue.pop_front();
                }
            }
            // With drop set, the job is taken and destroyed without being run.
            if (fn && !drop) fn();
        }
    }
    // Work held back, to be answered later from the loop.
    std::function<void(int)> later;

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

}  // namespace

TEST(MainThread, CallRunsTheJobOnTheMainThreadAndWaitsForItsAnswer) {
    QueuedLoop loop;
    using Answer = std::expected<int, std::string>;
    struct Case {
        const char* what;
        std::function<void(std::function<void(int)>)> job;
        std::optional<std::chrono::milliseconds> limit;
        bool drop;  // the loop lets posted work go unrun
        Answer want;
    };
    // The never answered row parks its callback in loop.later, so it is never dropped and only the
    // 200 ms limit ends the wait.
    const Case cases[] = {
        {"answered at once", [](auto done) { EXPECT_TRUE(main_thread::is_main()); done(42); }, std::nullopt, false, 42},
        {"only the first answer counts", [](auto done) { done(1); done(2); }, std::chrono::milliseconds(1000), false, 1},
        {"never answered", [&](auto done) { loop.later = done; }, std::chrono::milliseconds(200), false,
         std::unexpected(main_thread::LATE)},
        {"let go unanswered", [](auto) {}, std::nullopt, false, std::unexpected(main_thread::DROPPED)},
        {"dropped unrun", [](auto done) { done(7); }, std::nullopt, true, std::unexpected(main_thread::DROPPED)},
        {"threw", [](auto) { throw std::runtime_error("no display"); }, std::nullopt, false, std::unexpected("no display")},
    };
    for (const auto& c : cases) {
        std::atomic<bool> finished{false};
        Answer got;
        // The worker plays the caller, while this thread plays the main loop until the worker has
        // its answer.
        std::thread worker([&] {
            got = main_thread::call<int>(c.job, c.limit);
            finished = true;
        });
        loop.run_until(finished, c.drop);
        worker.join();
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(MainThread, AnAnswerGivenLaterFromTheLoopIsWaitedFor) {
    QueuedLoop loop;
    std::atomic<bool> held{false};
    std::atomic<bool> finished{false};
    std::expected<int, std::string> got;
    std::thread worker([&] {
        got = main_thread::call<int>([&](std::function<void(int)> done) {
            loop.later = std::move(done);
            held = true;
        });
        finished = true;
    });
    // The loop runs the job, goes on with other work, and answers afterwards.
    loop.run_until(held);
    // The job has returned, but its callback is still held, so call is still waiting.
    EXPECT_FALSE(finished);
    loop.later(9);
    worker.join();
    EXPECT_EQ(got, 9);
}

TEST(MainThread, OnTheMainThreadItselfTheJobRunsInlineAndNeverWaitsForItself) {
    QueuedLoop loop;
    EXPECT_EQ(main_thread::call<int>([](auto done) { done(3); }), 3);
    std::function<void(int)> kept;
    EXPECT_EQ(main_thread::call<int>([&](std::function<void(int)> done) { kept = std::move(done); }),
              std::unexpected(main_thread::SELF_WAIT));
}

TEST(Runtime, TimerFiresUnlessCancelled) {
    runtime::Runtime rt(2, 2);
    std::atomic<int> fired{0};
    auto keep = rt.after(std::chrono::milliseconds(10), [&] { fired += 1; });
    auto cancel = rt.after(std::chrono::milliseconds(10), [&] { fired += 100; });
    // Cancelled before its 10 ms pass; the 200 ms sleep lets the other timer fire, so only its 1
    // is counted.
    cancel->cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fired.load(), 1);
}
