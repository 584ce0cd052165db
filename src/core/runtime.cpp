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
    m_guard.reset();
    m_timers.stop();
    if (m_timer_thread.joinable()) m_timer_thread.join();
    m_tasks.join();
    m_blocking.join();
}

void Runtime::spawn(std::function<void()> fn) { asio::post(m_tasks, std::move(fn)); }

void Runtime::spawn_blocking(std::function<void()> fn) { asio::post(m_blocking, std::move(fn)); }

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
    static Runtime rt(std::max(2u, std::thread::hardware_concurrency()), 64);
    return rt;
}

}  // namespace tessel::runtime
