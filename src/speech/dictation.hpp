#pragma once
// One dictation session at a time: the microphone feeding on-device
// recognition tasks, whose results stream to one page channel as segments.
//
// Everything on a session runs on the main thread, one operation at a time.
// The audio tap only appends to the current request under the feed's lock;
// recognition results are posted to the main thread; the watchdog only reads
// the alive flag and posts ticks. Nothing holds a lock across a platform call.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "platform/speech.hpp"
#include "speech/records.hpp"

namespace tessel::speech {

inline constexpr std::uint64_t TICK_MS = 250;
inline constexpr std::uint64_t STOP_GRACE_MS = 1500;
inline constexpr std::uint64_t ENDING_LIMIT_MS = 3000;
inline constexpr std::uint64_t PAUSE_MS = 2000;
inline constexpr std::uint64_t TASK_LIMIT_MS = 55000;
inline constexpr std::chrono::seconds PROMPT_LIMIT{300};

using Clock = std::function<std::uint64_t()>;
// Queues work for the main thread; false when the loop is gone.
using Poster = std::function<bool(std::function<void()>)>;
// Runs work after a delay on the runtime's timers.
using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

struct Outcome {
    std::optional<std::string> text;
    bool final = false;
    std::optional<platform::RecognitionFailure> error;
    std::uint64_t session = 0;
    std::uint32_t task = 0;
};

class Dictation : public std::enable_shared_from_this<Dictation> {
public:
    Dictation(std::shared_ptr<platform::SpeechServices> services, Clock clock, Poster post, Scheduler after);
    ~Dictation();

    // Blocking; on the blocking pool. Asks where nothing was asked yet.
    std::expected<void, SpeechError> ensure_grants();

    using Opened = std::expected<Started, SpeechError>;
    // Main thread. Ends any running session first (its channel hears
    // "interrupted", its last segments and "ended"), then opens a new one.
    // `done` runs once the opening ran (at once unless the slot is busy).
    void open(std::vector<std::string> candidates, std::shared_ptr<bridge::Channel> channel,
              std::function<void(Opened)> done);
    // Main thread. Asks the session with this id to stop; unknown ids change nothing.
    // The microphone is off when this returns, unless the slot was busy, in
    // which case the stop is posted again and `done` runs once it did run.
    void stop(std::uint64_t id, std::function<void()> done = {});
    // Main thread. One watchdog step.
    void tick(std::uint64_t id);
    // Main thread. One recognition result.
    void on_outcome(Outcome outcome);
    // Main thread: whether any default language has an on-device recogniser.
    bool has_on_device_recognizer();
    // Decides availability from the recogniser and the two permissions.
    Availability availability(bool on_device);

    // Main thread, as the application ends: the microphone goes off and the
    // recognition tasks stop, so no thread is left waiting for audio.
    void shutdown();

    // Starts the watchdog for this session when it is the newest one.
    void spawn_watchdog(std::uint64_t id);

    // What tests and the watchdog look at.
    bool running() const;
    std::optional<std::uint64_t> session_id() const;
    std::size_t task_count() const;
    bool audio_running() const;

private:
    struct Task;
    struct Session;
    struct Feed;

    // Runs the job on the session slot now, or posts it again when the slot is busy.
    void with_slot(std::function<void(std::unique_ptr<Session>&)> job);
    void start_task(Session& s);
    Opened open_in(std::unique_ptr<Session>& slot, const std::vector<std::string>& candidates,
                   std::shared_ptr<bridge::Channel> channel);
    void outcome_in(std::unique_ptr<Session>& slot, const Outcome& outcome);
    void tick_in(std::unique_ptr<Session>& slot, std::uint64_t id);
    void rotate(Session& s);
    void begin_stop(Session& s);
    void close_audio(Session& s);
    void flush_and_end(Session& s);
    void fail(Session& s, SpeechError code);
    void send(Session& s, const Json& message);
    void send_all(Session& s, const std::vector<Segment>& segments);
    void remove_task(Session& s, std::size_t index, bool cancel);

    std::shared_ptr<platform::SpeechServices> m_services;
    Clock m_clock;
    Poster m_post;
    Scheduler m_after;

    std::unique_ptr<Session> m_slot;
    bool m_in_use = false;
    std::uint64_t m_last_id = 0;

    struct Watch {
        std::uint64_t id = 0;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    mutable std::mutex m_watch_mutex;
    Watch m_watch;
};

}  // namespace tessel::speech
