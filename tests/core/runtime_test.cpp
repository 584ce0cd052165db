/*
 * Checks the thread pool: threads start only when jobs arrive and are reused while idle, busy jobs
 * grow the pool up to the limit given to its constructor, and join runs every queued job, after
 * which posts are dropped.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using tessel::runtime::Pool;

TEST(Pool, StartsNoThreadBeforeItsFirstJobAndNotOneAJob) {
    Pool pool(64);
    EXPECT_EQ(pool.threads_started(), 0u);
    for (int i = 0; i < 20; ++i) {
        std::promise<void> done;
        pool.post([&done] { done.set_value(); });
        done.get_future().wait();
        // Time for the thread to wait again; one that has not yet lets the next job start another.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Each job finishes before the next is posted, so an idle thread should take it up. Twenty
    // jobs may then start at most 4 threads, although the limit is 64.
    EXPECT_LE(pool.threads_started(), 4u);
}

TEST(Pool, BusyJobsGrowThePoolUpToItsLimit) {
    for (unsigned most : {1u, 3u}) {
        Pool pool(most);
        std::atomic<int> running{0}, highest{0}, finished{0};
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        for (int i = 0; i < 8; ++i)
            pool.post([&, gate] {
                int now = ++running;
                // Raises highest to now unless a larger value is already there. On failure
                // compare_exchange_weak reloads seen, and the loop retries while now still exceeds
                // it.
                for (int seen = highest.load(); now > seen && !highest.compare_exchange_weak(seen, now);) {}
                gate.wait();
                --running;
                ++finished;
            });
        while (highest.load() < static_cast<int>(most)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release.set_value();
        pool.join();
        EXPECT_EQ(finished.load(), 8) << most;
        // highest equal to most shows that no more jobs ran at once than the limit, even with 8
        // queued.
        EXPECT_EQ(highest.load(), static_cast<int>(most)) << most;
    }
}

TEST(Pool, JoinRunsWhatIsQueuedAndDropsLaterJobs) {
    Pool pool(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; ++i) pool.post([&ran] { ++ran; });
    pool.join();
    EXPECT_EQ(ran.load(), 100);
    pool.post([&ran] { ++ran; });
    pool.join();
    EXPECT_EQ(ran.load(), 100);
}
