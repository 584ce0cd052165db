#pragma once
// Every window, menu, panel and interface timer lives on the main thread.
// Other threads post closures to it. The shell installs the real poster (the GTK
// main context); tests install an inline or queued poster.
#include <atomic>
#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tessel::main_thread {

using Poster = std::function<void(std::function<void()>)>;

// Installs the poster and records the calling thread as the main thread.
void install(Poster poster);
bool is_main();
void post(std::function<void()> fn);

inline constexpr const char* LATE = "The main thread did not answer in time.";
inline constexpr const char* DROPPED = "The main thread let the work go without an answer.";
inline constexpr const char* SELF_WAIT = "The main thread cannot wait for its own later answer.";

// The one way to run work on the main thread and wait for its answer. `job`
// runs there and hands its value to `done`, at once or later from the main
// loop (a dialog's or a session's answer); only the first value counts.
// Waits at most `limit` when one is given. Called on the main thread itself,
// the job runs inline, and an answer that does not come at once is an error,
// never a deadlock. The error is a sentence: late, dropped, or the text of
// what the job threw.
template <class R>
std::expected<R, std::string> call(std::function<void(std::function<void(R)>)> job,
                                   std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    std::promise<R> promise;
    auto future = promise.get_future();
    // Only the job and its `done` hold the promise, so a job dropped unrun
    // (the loop is gone) breaks it and the wait ends.
    auto kept = std::make_shared<std::promise<R>>(std::move(promise));
    auto settled = std::make_shared<std::atomic<bool>>(false);
    auto run = [job = std::move(job), kept = std::move(kept), settled]() mutable {
        try {
            job([kept, settled](R value) {
                if (!settled->exchange(true)) kept->set_value(std::move(value));
            });
        } catch (...) {
            if (!settled->exchange(true)) kept->set_exception(std::current_exception());
        }
    };
    try {
        if (is_main()) {
            run();
            if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::unexpected(SELF_WAIT);
        } else {
            post(std::move(run));
            if (limit && future.wait_for(*limit) != std::future_status::ready) return std::unexpected(LATE);
        }
        return future.get();
    } catch (const std::future_error&) {
        return std::unexpected(DROPPED);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(DROPPED);
    }
}

}  // namespace tessel::main_thread
