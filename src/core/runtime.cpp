/*
 * Runs jobs on two thread pools that grow on demand, and delayed callbacks on one asio timer
 * thread. Pool::post queues jobs that work() takes until join() sets m_stopping and the queue is
 * empty; Runtime::after arms a timer whose handler runs fn unless cancel() flagged it first.
 */
#include "core/runtime.hpp"

#include <asio/post.hpp>
#include <algorithm>
#include <thread>

namespace tessel::runtime {

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : m_tasks(task_threads), m_blocking(blocking_threads), m_guard(asio::make_work_guard(m_timers)) {
    m_timer_thread = std::thread([this] { m_timers.run(); });
}

Runtime::~Runtime() {
    // Timers stop first, so no timer callback runs while the pools drain; m_tasks drains before
    // m_blocking, so blocking work a task posts meanwhile still runs.
    m_guard.reset();
    m_timers.stop();
    if (m_timer_thread.joinable()) m_timer_thread.join();
    m_tasks.join();
    m_blocking.join();
}

void Pool::post(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_queue.push_back(std::move(job));
    // A waiting thread takes it; a thread is added only when every one is busy.
    if (m_waiting < m_queue.size() && m_threads.size() < m_most) m_threads.emplace_back([this] { work(); });
    m_ready.notify_one();
}

void Pool::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_waiting;
        m_ready.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_waiting;
        if (m_queue.empty()) return;  // stopping, and nothing left to run
        std::function<void()> job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        job();
        // A captured object's destructor may call post(), which locks the same mutex.
        job = nullptr;  // what the job holds goes before the lock is taken again
        lock.lock();
    }
}

void Pool::join() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Threads are joined outside the lock so working threads can retake it and finish the
        // queue.
        threads.swap(m_threads);
    }
    m_ready.notify_all();
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

unsigned Pool::threads_started() const {
    std::lock_guard lock(m_mutex);
    return static_cast<unsigned>(m_threads.size());
}

void Runtime::spawn(std::function<void()> fn) { m_tasks.post(std::move(fn)); }

void Runtime::spawn_blocking(std::function<void()> fn) { m_blocking.post(std::move(fn)); }

void Timer::cancel() {
    m_cancelled.store(true, std::memory_order_release);
    // asio timers are not thread-safe: cancel on the timer's own thread.
    asio::post(m_timer.get_executor(), [self = shared_from_this()] { self->m_timer.cancel(); });
}

std::shared_ptr<Timer> Runtime::after(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto timer = std::make_shared<Timer>(m_timers);
    timer->timer().expires_after(delay);
    timer->timer().async_wait([timer, fn = std::move(fn)](const asio::error_code& ec) {
        if (!ec && !timer->cancelled()) fn();
    });
    return timer;
}

Runtime& global() {
    // At least two task threads even where hardware_concurrency() reports 0 or 1.
    static Runtime rt(std::max(2u, std::thread::hardware_concurrency()), 64);
    return rt;
}

}  // namespace tessel::runtime
