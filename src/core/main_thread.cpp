/*
 * Keeps the installed poster and the main thread's id under one mutex; post copies the poster
 * under the lock, calls it outside, and runs the closure on the caller's own thread when none is
 * installed.
 */
#include "core/main_thread.hpp"

#include <mutex>
#include <thread>

namespace tessel::main_thread {
namespace {
std::mutex g_mutex;
Poster g_poster;
// Until install runs, the thread that initialises this static counts as the main thread.
std::thread::id g_main_id = std::this_thread::get_id();
}  // namespace

void install(Poster poster) {
    std::lock_guard lock(g_mutex);
    g_poster = std::move(poster);
    g_main_id = std::this_thread::get_id();
}

bool is_main() {
    std::lock_guard lock(g_mutex);
    return std::this_thread::get_id() == g_main_id;
}

void post(std::function<void()> fn) {
    Poster poster;
    {
        std::lock_guard lock(g_mutex);
        poster = g_poster;
    }
    if (poster)
        poster(std::move(fn));
    else
        fn();  // no loop installed (tools, tests): run where we are
}

}  // namespace tessel::main_thread
