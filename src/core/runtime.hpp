#pragma once
// The task runtime: a multi-threaded pool for task commands, a separate pool for
// blocking work (external tools, dialogs, clipboard waits) and one timer thread.
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessel::runtime {

// A pending timer; cancel() is safe from any thread and wins if it comes first.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    explicit Timer(asio::io_context& ctx) : m_timer(ctx) {}
    void cancel();
    bool cancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    asio::steady_timer& timer() { return m_timer; }

private:
    asio::steady_timer m_timer;
    std::atomic<bool> m_cancelled{false};
};

// A pool that starts a thread only when a job finds none waiting, up to its
// limit. A blocking pool sized for the worst case (64) would otherwise hold
// that many idle threads, and their stacks, from the first job on.
class Pool {
public:
    explicit Pool(unsigned most) : m_most(most == 0 ? 1 : most) {}
    ~Pool() { join(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void post(std::function<void()> job);
    // Runs what is queued, then ends the threads; later jobs are dropped.
    // Never from one of the pool's own jobs.
    void join();
    unsigned threads_started() const;

private:
    void work();

    const unsigned m_most;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    std::size_t m_waiting = 0;
    bool m_stopping = false;
};

class Runtime {
public:
    Runtime(unsigned task_threads, unsigned blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> fn);
    void spawn_blocking(std::function<void()> fn);
    Pool& blocking_pool() { return m_blocking; }
    // Runs fn on the timer thread after the delay unless the returned timer is cancelled first.
    std::shared_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> fn);
    asio::io_context& timers() { return m_timers; }

private:
    Pool m_tasks;
    Pool m_blocking;
    asio::io_context m_timers;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::thread m_timer_thread;
};

// The process-wide runtime, created on first use.
Runtime& global();

}  // namespace tessel::runtime
