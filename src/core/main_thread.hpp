#pragma once
// Every window, menu, panel and interface timer lives on the main thread.
// Other threads post closures to it. The shell installs the real poster (the GTK
// main context); tests install an inline or queued poster.
#include <functional>
#include <future>
#include <optional>
#include <type_traits>

namespace tessel::main_thread {

using Poster = std::function<void(std::function<void()>)>;

// Installs the poster and records the calling thread as the main thread.
void install(Poster poster);
bool is_main();
void post(std::function<void()> fn);

// Runs fn on the main thread and waits for its result. Called from the main
// thread it runs inline, so it cannot deadlock there.
template <class F>
auto call(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (is_main()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    post([task] { (*task)(); });
    return fut.get();
}

}  // namespace tessel::main_thread
