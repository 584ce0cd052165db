#pragma once
// Waiting for blocking work (external tools, dialogs, lookups) from a task:
// the work runs on the runtime's blocking pool and its Result comes back here.
#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace tessel::runtime {

// How a wait ends when the work gives no answer of its own.
struct Waiting {
    // The error for an exception thrown by the work, or for work that never
    // ran (the pool is shutting down); it receives the exception's text.
    std::function<Error(const std::string& what)> thrown = [](const std::string& what) { return Error{what}; };
    // Unset, the wait lasts as long as the work, which then needs limits of its own.
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
    // The answer once the deadline has passed; the work goes on and its late
    // answer is dropped.
    Error late = Error{"That took too long."};
};

namespace detail {
template <class R>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<std::expected<T, Error>> = true;
}  // namespace detail

// Runs work, which returns a Result, on the pool and waits for it as `waiting` says.
template <class F, class R = std::invoke_result_t<F&>>
R run_blocking(F work, const Waiting& waiting, Pool& pool = global().blocking_pool()) {
    static_assert(detail::is_result<R>, "blocking work returns a Result");
    try {
        // Only the job holds the promise: a job the pool drops takes it along,
        // and the wait ends on a broken promise instead of lasting for ever.
        auto promise = std::make_shared<std::promise<R>>();
        auto answer = promise->get_future();
        pool.post([promise = std::move(promise), work = std::move(work)]() mutable {
            try {
                promise->set_value(work());
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        if (waiting.deadline && answer.wait_until(*waiting.deadline) != std::future_status::ready)
            return std::unexpected(waiting.late);
        return answer.get();
    } catch (const std::exception& e) {
        return std::unexpected(waiting.thrown(e.what()));
    } catch (...) {
        return std::unexpected(waiting.thrown("an unknown failure"));
    }
}

}  // namespace tessel::runtime
