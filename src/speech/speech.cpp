/*
 * Keeps the process-wide Dictation behind a mutex and serves start, stop and availability by
 * hopping onto the main thread. use_services swaps in a new Dictation wired to main-thread posting
 * and runtime timers. Each call copies the shared pointer under the lock, so the object outlives a
 * concurrent swap. speech_start runs three steps in order: permissions on the blocking pool, the
 * opening on the main thread, then the watchdog. A failure at any step returns a SpeechError name.
 */
#include "speech/speech.hpp"

#include <mutex>

#include "core/blocking.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

namespace tessel::speech {
namespace {

constexpr const char* MODULE = "speech";

// Guards only g_dictation, never the Dictation itself.
std::mutex g_mutex;
std::shared_ptr<Dictation> g_dictation;

// Always reports success; posting to the main thread is not checked here.
Poster main_poster() {
    return [](std::function<void()> fn) {
        main_thread::post(std::move(fn));
        return true;
    };
}

Scheduler runtime_timers() {
    return [](std::chrono::milliseconds delay, std::function<void()> fn) { runtime::global().after(delay, std::move(fn)); };
}

}  // namespace

void use_services(std::shared_ptr<platform::SpeechServices> services, Clock clock) {
    auto next = std::make_shared<Dictation>(std::move(services), std::move(clock), main_poster(), runtime_timers());
    std::shared_ptr<Dictation> previous;
    {
        std::lock_guard lock(g_mutex);
        // The swap happens under the lock; the old instance is released outside it.
        previous = std::exchange(g_dictation, std::move(next));
    }
    // The previous dictation (and any session it ran) goes on the main thread, where it lives.
    if (previous) main_thread::post([previous = std::move(previous)]() mutable { previous.reset(); });
}

std::shared_ptr<Dictation> dictation() {
    std::lock_guard lock(g_mutex);
    return g_dictation;
}

Result<OrderedJson> speech_start(const std::optional<std::string>& locale, std::shared_ptr<bridge::Channel> on_event) {
    auto d = dictation();
    // A missing dictation reports on-device recognition as unavailable.
    if (!d) return fail(std::string(name(SpeechError::on_device_unavailable)));
    std::vector<std::string> candidates = candidate_locales(locale);

    // The prompts wait for the student, so they run where waiting is allowed.
    auto granted = runtime::run_blocking(
        [d]() -> Result<std::expected<void, SpeechError>> { return d->ensure_grants(); },
        {.deadline = std::chrono::steady_clock::now() + PROMPT_LIMIT * 2 + std::chrono::seconds(30)});
    // The blocking run itself failed, for example by passing its deadline. Its deadline leaves
    // room for two prompts of PROMPT_LIMIT plus 30 seconds, 630 seconds in all.
    if (!granted) return fail(std::string(name(SpeechError::unknown)));
    // A refused grant reports its own error name.
    if (!*granted) return fail(std::string(name(granted->error())));

    auto opened = main_thread::call<Dictation::Opened>([d, candidates = std::move(candidates), on_event = std::move(on_event)](
                                                 std::function<void(Dictation::Opened)> done) mutable {
        d->open(std::move(candidates), std::move(on_event), std::move(done));
    }, HOP_LIMIT);
    if (!opened) {
        log::warn(MODULE, "dictation could not reach the main thread: " + opened.error());
        return fail(std::string(name(SpeechError::unknown)));
    }
    if (!*opened) return fail(std::string(name(opened->error())));
    // Started only after open succeeded, with the new session's id.
    d->spawn_watchdog((*opened)->session);
    return to_json(**opened);
}

Result<Json> speech_stop(std::uint64_t session) {
    auto d = dictation();
    // With no dictation there is nothing to stop, and the result is still null.
    if (!d) return Json(nullptr);
    auto stopped = main_thread::call<bool>(
        [d, session](std::function<void(bool)> done) { d->stop(session, [done = std::move(done)] { done(true); }); },
        HOP_LIMIT);
    // Only a failed hop to the main thread is an error; unknown session ids return null.
    if (!stopped) return fail(stopped.error());
    return Json(nullptr);
}

Json speech_availability() {
    auto d = dictation();
    // Without a dictation, availability reads as no on-device recogniser.
    if (!d) return Json(std::string(name(Availability::on_device_unavailable)));
    auto read = main_thread::call<Availability>(
        [d](std::function<void(Availability)> done) { done(d->availability(d->has_on_device_recognizer())); },
        HOP_LIMIT);
    // A failed hop counts as no on-device recogniser.
    return Json(std::string(name(read.value_or(d->availability(false)))));
}

}  // namespace tessel::speech
