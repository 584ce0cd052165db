/*
 * A scripted speech stack for tests. FakeSpeechServices hands out the FakeRecognizers registered
 * for each locale, and FakeAudioEngines that all share one State, so a test can inspect the
 * microphone and drive it through speak(). Every task a recognizer starts is kept, and the test
 * delivers partial, final or error results to it by hand; after a task is cancelled, further
 * deliveries do nothing. Locks are released before the audio tap or a result handler is called, so
 * the code under test may call back into the fakes from those callbacks.
 */
#pragma once
// A scripted recogniser and microphone. Tests decide the permissions, which
// languages have a recogniser, whether the input opens, and deliver each
// task's results by hand; everything the session asked for is recorded.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech.hpp"

namespace tessel::platform::fake {

class FakeRequest final : public SpeechRequest {
public:
    // Only the number of samples is kept and the audio itself is dropped, so tests can check how
    // much audio reached the request but not what it held.
    void append(std::span<const std::int16_t> samples) override {
        std::lock_guard lock(m_mutex);
        m_samples += samples.size();
    }
    void end_audio() override {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    std::size_t samples() const {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }
    bool ended() const {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }

private:
    mutable std::mutex m_mutex;
    std::size_t m_samples = 0;
    bool m_ended = false;
};

class FakeTask final : public RecognitionTask {
public:
    // The request is kept so tests can use request() to see how many samples fed this task and
    // whether its audio was ended.
    FakeTask(std::shared_ptr<FakeRequest> request, ResultHandler handler)
        : m_request(std::move(request)), m_handler(std::move(handler)) {}
    void cancel() override {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    bool cancelled() const {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }
    const FakeRequest& request() const { return *m_request; }
    // The recogniser's result handler, as its thread would call it.
    void deliver(RecognitionResult result) {
        ResultHandler handler;
        {
            std::lock_guard lock(m_mutex);
            // A cancelled task swallows results. The handler is copied out and called after the
            // lock is released, so it may call cancel on this task without deadlocking.
            if (m_cancelled) return;
            handler = m_handler;
        }
        handler(std::move(result));
    }
    // The three helpers fill the same three fields in order. partial and final_text differ only in
    // the second field (false versus true); error leaves the text empty and sets only the failure.
    void partial(std::string text) { deliver({std::move(text), false, std::nullopt}); }
    void final_text(std::string text) { deliver({std::move(text), true, std::nullopt}); }
    void error(RecognitionFailure failure) { deliver({std::nullopt, false, failure}); }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<FakeRequest> m_request;
    ResultHandler m_handler;
    bool m_cancelled = false;
};

class FakeRecognizer final : public Recognizer {
public:
    explicit FakeRecognizer(std::string locale, bool available = true) : m_locale(std::move(locale)), m_available(available) {}
    std::string locale() const override { return m_locale; }
    bool is_available() const override { return m_available; }
    std::shared_ptr<SpeechRequest> make_request() override { return std::make_shared<FakeRequest>(); }
    std::shared_ptr<RecognitionTask> start_task(std::shared_ptr<SpeechRequest> request, ResultHandler handler) override {
        // The request must come from this fake's make_request, because static_pointer_cast does
        // not check the type.
        auto task = std::make_shared<FakeTask>(std::static_pointer_cast<FakeRequest>(request), std::move(handler));
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(task);
        return task;
    }
    std::size_t task_count() const {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }
    // Tasks are numbered from zero in the order they started; at() throws std::out_of_range for an
    // index past the last one.
    std::shared_ptr<FakeTask> task(std::size_t i) const {
        std::lock_guard lock(m_mutex);
        return m_tasks.at(i);
    }
    // Requires at least one started task, since back() needs a non-empty vector.
    std::shared_ptr<FakeTask> newest() const {
        std::lock_guard lock(m_mutex);
        return m_tasks.back();
    }

private:
    mutable std::mutex m_mutex;
    std::string m_locale;
    bool m_available;
    std::vector<std::shared_ptr<FakeTask>> m_tasks;
};

class FakeAudioEngine final : public AudioEngine {
public:
    // Shared by the services and every engine they make, so the test can still reach the
    // microphone after an engine is handed to the code under test.
    struct State {
        std::mutex mutex;
        AudioFormat format{16000, 1};
        std::optional<std::string> start_failure;
        bool running = false;
        bool tapped = false;
        AudioTap tap;
        int starts = 0;
        int stops = 0;
    };
    explicit FakeAudioEngine(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    AudioFormat input_format() override {
        std::lock_guard lock(m_state->mutex);
        return m_state->format;
    }
    Result<void> start(AudioTap tap) override {
        std::lock_guard lock(m_state->mutex);
        ++m_state->starts;
        // A start failure is counted but leaves the tap and both flags as they were, so is_running
        // keeps its earlier answer.
        if (m_state->start_failure) return fail(*m_state->start_failure);
        m_state->tap = std::move(tap);
        m_state->tapped = m_state->running = true;
        return {};
    }
    // Clearing the tap makes speak() after stop deliver nothing.
    void stop() override {
        std::lock_guard lock(m_state->mutex);
        ++m_state->stops;
        m_state->tap = nullptr;
        m_state->tapped = m_state->running = false;
    }
    bool is_running() const override {
        std::lock_guard lock(m_state->mutex);
        return m_state->running;
    }

private:
    std::shared_ptr<State> m_state;
};

class FakeSpeechServices final : public SpeechServices {
public:
    Authorization speech = Authorization::authorized;
    Authorization microphone = Authorization::authorized;
    // With no answer, request_speech_authorization leaves speech unchanged and returns none, which
    // models a prompt that goes unanswered.
    std::optional<Authorization> speech_answer = Authorization::authorized;  // none: the prompt goes unanswered
    std::optional<bool> microphone_answer = true;
    int speech_prompts = 0;
    int microphone_prompts = 0;
    std::shared_ptr<FakeAudioEngine::State> audio = std::make_shared<FakeAudioEngine::State>();

    void add(std::shared_ptr<FakeRecognizer> recognizer) {
        std::lock_guard lock(m_mutex);
        // Keyed by the recognizer's own locale; adding a second recognizer with the same locale
        // replaces the first.
        m_recognizers[recognizer->locale()] = std::move(recognizer);
    }
    std::shared_ptr<FakeRecognizer> recognizer(const std::string& tag) const {
        std::lock_guard lock(m_mutex);
        auto it = m_recognizers.find(tag);
        return it == m_recognizers.end() ? nullptr : it->second;
    }
    std::vector<std::string> asked() const {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

    Authorization speech_authorization() override { return speech; }
    Authorization microphone_authorization() override { return microphone; }
    std::optional<Authorization> request_speech_authorization(std::chrono::seconds) override {
        ++speech_prompts;
        // An answer becomes the status that later speech_authorization calls report.
        if (speech_answer) speech = *speech_answer;
        return speech_answer;
    }
    std::optional<bool> request_microphone(std::chrono::seconds) override {
        ++microphone_prompts;
        // true maps to authorized and false to denied; for example, microphone_answer = false
        // makes later microphone_authorization() calls return denied.
        if (microphone_answer) microphone = *microphone_answer ? Authorization::authorized : Authorization::denied;
        return microphone_answer;
    }
    std::shared_ptr<Recognizer> on_device_recognizer(const std::string& tag) override {
        std::lock_guard lock(m_mutex);
        // Every tag asked for is recorded, including tags with no recognizer, for which the call
        // returns null.
        m_asked.push_back(tag);
        auto it = m_recognizers.find(tag);
        return it == m_recognizers.end() ? nullptr : it->second;
    }
    // Each engine gets the shared State rather than one of its own.
    std::unique_ptr<AudioEngine> make_audio_engine() override { return std::make_unique<FakeAudioEngine>(audio); }

    // Microphone input as the audio thread would hand it over.
    void speak(std::size_t samples) {
        AudioTap tap;
        {
            std::lock_guard lock(audio->mutex);
            tap = audio->tap;
        }
        // A buffer of silence of the given length; it reaches the code only while an engine is
        // started and holds a tap.
        std::vector<std::int16_t> buffer(samples, 0);
        if (tap) tap(buffer);
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<FakeRecognizer>> m_recognizers;
    std::vector<std::string> m_asked;
};

}  // namespace tessel::platform::fake
