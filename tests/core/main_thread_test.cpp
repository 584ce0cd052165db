#include "core/main_thread.hpp"
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

using namespace tessel;

TEST(MainThread, CallFromWorkerRunsOnPostedLoopAndReturnsValue) {
    std::mutex m;
    std::deque<std::function<void()>> queue;
    main_thread::install([&](std::function<void()> fn) {
        std::lock_guard lock(m);
        queue.push_back(std::move(fn));
    });
    std::atomic<bool> done{false};
    int answer = 0;
    std::thread worker([&] {
        answer = main_thread::call([] {
            EXPECT_TRUE(main_thread::is_main());
            return 42;
        });
        done = true;
    });
    while (!done) {
        std::function<void()> fn;
        {
            std::lock_guard lock(m);
            if (!queue.empty()) {
                fn = std::move(queue.front());
                queue.pop_front();
            }
        }
        if (fn) fn();
    }
    worker.join();
    EXPECT_EQ(answer, 42);
    main_thread::install(nullptr);
}

TEST(Runtime, TimerFiresUnlessCancelled) {
    runtime::Runtime rt(2, 2);
    std::atomic<int> fired{0};
    auto keep = rt.after(std::chrono::milliseconds(10), [&] { fired += 1; });
    auto cancel = rt.after(std::chrono::milliseconds(10), [&] { fired += 100; });
    cancel->cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fired.load(), 1);
}
