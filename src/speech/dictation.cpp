/*
 * Runs one dictation session at a time. open picks the first on-device recognizer among the
 * candidate tags, starts the microphone and a first recognition task, and the engine's samples
 * flow through the shared Feed into whichever request is current. Recognition results are posted
 * back to the main loop as Outcomes, and each task's Tracker turns them into segment messages on
 * the session's channel. A watchdog posts tick every TICK_MS; a tick ends broken or stopping
 * sessions and rotates the current task to a fresh one after a pause or after TASK_LIMIT_MS. Every
 * change to the session goes through with_slot, so a call made inside another runs after it.
 */
#include "speech/dictation.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace tessel::speech {
namespace {

constexpr const char* MODULE = "speech";

// True for empty text and for text made only of spaces, tabs, line breaks, form feeds or vertical
// tabs; such a result does not count as having heard speech.
bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

// Shared by the session and the sample callback given to the engine. The callback appends to
// current under mutex, while start_task switches current to a new request and close_audio clears
// it under the same lock.
struct Dictation::Feed {
    std::mutex mutex;
    std::shared_ptr<platform::SpeechRequest> current;
};

// One recognition task. ending_since is set once its audio has been ended and it only waits for
// its final result. number is the key that Outcomes carry back, used instead of an index because
// tasks are erased and added.
struct Dictation::Task {
    std::optional<std::uint64_t> ending_since;
    Tracker tracker;
    std::shared_ptr<platform::SpeechRequest> request;
    std::shared_ptr<platform::RecognitionTask> recognition;
    std::uint64_t started_at = 0;
    std::uint32_t number = 0;
};

// stop_at is set when stopping begins. Tasks stay in start order, so the last one without
// ending_since is the one the microphone feeds. alive is shared with the watchdog and cleared when
// the session ends. channel_broken records a failed send, so the next tick ends the session.
struct Dictation::Session {
    std::optional<std::uint64_t> stop_at;
    std::shared_ptr<bridge::Channel> channel;
    std::shared_ptr<platform::Recognizer> recognizer;
    std::unique_ptr<platform::AudioEngine> engine;
    std::shared_ptr<Feed> feed;
    std::shared_ptr<std::atomic<bool>> alive;
    std::uint64_t id = 0;
    std::vector<Task> tasks;
    Budget budget;
    std::uint32_t next_task = 0;
    bool audio_running = false;
    bool heard = false;
    bool channel_broken = false;
};

Dictation::Dictation(std::shared_ptr<platform::SpeechServices> services, Clock clock, Poster post, Scheduler after)
    : m_services(std::move(services)), m_clock(std::move(clock)), m_post(std::move(post)), m_after(std::move(after)) {}

Dictation::~Dictation() { shutdown(); }

// Ends the session without sending anything on its channel, unlike flush_and_end: the microphone
// stops, every task is cancelled and the watchdog's alive flag is cleared.
void Dictation::shutdown() {
    if (!m_slot) return;
    close_audio(*m_slot);
    for (Task& t : m_slot->tasks)
        if (t.recognition) t.recognition->cancel();
    m_slot->alive->store(false, std::memory_order_release);
    m_slot.reset();
}

// Speech authorization is settled first, and a prompt that gives no answer within PROMPT_LIMIT
// counts as denied. The microphone is prompted for only while it is undetermined; restricted or
// denied returns at once without a prompt.
std::expected<void, SpeechError> Dictation::ensure_grants() {
    if (!m_services) return std::unexpected(SpeechError::permission_denied);
    using platform::Authorization;
    Authorization speech = m_services->speech_authorization();
    if (speech == Authorization::not_determined) {
        auto answer = m_services->request_speech_authorization(PROMPT_LIMIT);
        if (!answer) return std::unexpected(SpeechError::permission_denied);
        speech = *answer;
    }
    if (speech != Authorization::authorized) return std::unexpected(SpeechError::permission_denied);
    switch (m_services->microphone_authorization()) {
        case Authorization::authorized:
            return {};
        case Authorization::restricted:
        case Authorization::denied:
            return std::unexpected(SpeechError::permission_denied);
        case Authorization::not_determined:
            break;
    }
    auto granted = m_services->request_microphone(PROMPT_LIMIT);
    if (granted && *granted) return {};
    return std::unexpected(SpeechError::permission_denied);
}

void Dictation::with_slot(std::function<void(std::unique_ptr<Session>&)> job) {
    // m_in_use is set while a job runs. A job that arrives meanwhile, from a call inside that job,
    // is posted to run afterwards, and the weak pointer drops it if this object is gone by then.
    if (m_in_use) {
        // An operation further up the main thread holds the session: run this after it.
        std::weak_ptr<Dictation> weak = weak_from_this();
        if (!m_post([weak, job = std::move(job)]() mutable {
                if (auto self = weak.lock()) self->with_slot(std::move(job));
            }))
            log::warn(MODULE, "a dictation step was dropped because the event loop is gone");
        return;
    }
    m_in_use = true;
    // Clears m_in_use when the job returns or throws.
    struct Release {
        bool& flag;
        ~Release() { flag = false; }
    } release{m_in_use};
    job(m_slot);
}

void Dictation::open(std::vector<std::string> candidates, std::shared_ptr<bridge::Channel> channel,
                     std::function<void(Opened)> done) {
    with_slot([this, candidates = std::move(candidates), channel = std::move(channel),
               done = std::move(done)](std::unique_ptr<Session>& slot) mutable {
        Opened opened = open_in(slot, candidates, std::move(channel));
        if (done) done(std::move(opened));
    });
}

Dictation::Opened Dictation::open_in(std::unique_ptr<Session>& slot, const std::vector<std::string>& candidates,
                                     std::shared_ptr<bridge::Channel> channel) {
    // The running session ends on its own channel before the new one opens,
    // even when the new one then fails to open.
    if (slot) {
        // The old session's reader is told it was interrupted, then gets its pending text and the
        // ended event before the slot is emptied.
        send(*slot, error_event(SpeechError::interrupted));
        flush_and_end(*slot);
        slot.reset();
    }
    if (!m_services) return std::unexpected(SpeechError::on_device_unavailable);
    std::shared_ptr<platform::Recognizer> recognizer;
    // Candidates are tried in order. The first tag that has a recognizer is used even if that
    // recognizer turns out unavailable; later tags are not tried then.
    for (const std::string& tag : candidates)
        if ((recognizer = m_services->on_device_recognizer(tag))) break;
    if (!recognizer || !recognizer->is_available()) return std::unexpected(SpeechError::on_device_unavailable);

    std::unique_ptr<platform::AudioEngine> engine = m_services->make_audio_engine();
    if (!engine) return std::unexpected(SpeechError::audio_engine);
    const platform::AudioFormat format = engine->input_format();
    // A rate that is not above zero, or no channels, means there is no usable input.
    if (!(format.sample_rate > 0) || format.channels == 0) return std::unexpected(SpeechError::audio_engine);
    auto feed = std::make_shared<Feed>();
    auto started = engine->start([feed](std::span<const std::int16_t> samples) {
        std::lock_guard lock(feed->mutex);
        if (feed->current) feed->current->append(samples);
    });
    if (!started) {
        log::warn(MODULE, "the microphone could not be started: " + started.error().message);
        return std::unexpected(SpeechError::audio_engine);
    }

    // The id is the opening time, kept strictly increasing so a clock that
    // stepped back never gives a new session an older session's id.
    const std::uint64_t id = std::max(m_clock(), m_last_id + 1);
    // Example: with m_last_id at 1000 and a clock that now reads 990, the id is max(990, 1001) =
    // 1001.
    m_last_id = id;
    auto s = std::make_unique<Session>();
    s->channel = std::move(channel);
    s->recognizer = recognizer;
    s->engine = std::move(engine);
    s->feed = std::move(feed);
    s->alive = std::make_shared<std::atomic<bool>>(true);
    s->id = id;
    s->audio_running = true;
    // Samples that arrive before this call find no current request and are dropped.
    start_task(*s);
    {
        std::lock_guard lock(m_watch_mutex);
        // The watchdog is not started here; spawn_watchdog later checks this id and alive flag
        // before it ticks.
        m_watch = Watch{id, s->alive};
    }
    slot = std::move(s);
    return Started{id, recognizer->locale()};
}

void Dictation::start_task(Session& s) {
    auto request = s.recognizer->make_request();
    const std::uint32_t number = s.next_task++;
    std::weak_ptr<Dictation> weak = weak_from_this();
    Poster post = m_post;
    const std::uint64_t session = s.id;
    // The result callback only copies the result together with its session id and task number and
    // posts it to the main loop; outcome_in drops it there if the session or the task is gone.
    auto recognition = s.recognizer->start_task(request, [weak, post, session, number](platform::RecognitionResult r) {
        Outcome outcome{std::move(r.text), r.final, r.error, session, number};
        post([weak, outcome = std::move(outcome)]() mutable {
            if (auto self = weak.lock()) self->on_outcome(std::move(outcome));
        });
    });
    {
        std::lock_guard lock(s.feed->mutex);
        // From here on samples go to the new request, and an older request gets none.
        s.feed->current = request;
    }
    const std::uint64_t now = m_clock();
    // push_back may move the vector's elements, so callers look tasks up again by number
    // afterwards.
    s.tasks.push_back(Task{std::nullopt, Tracker(s.id, number, now), std::move(request), std::move(recognition), now, number});
}

void Dictation::remove_task(Session& s, std::size_t index, bool cancel) {
    // cancel is false when the task has already delivered its last result.
    if (cancel && s.tasks[index].recognition) s.tasks[index].recognition->cancel();
    s.tasks.erase(s.tasks.begin() + static_cast<std::ptrdiff_t>(index));
}

void Dictation::on_outcome(Outcome outcome) {
    with_slot([this, outcome = std::move(outcome)](std::unique_ptr<Session>& slot) { outcome_in(slot, outcome); });
}

// A task ends here with a final text, an error, or both; a partial text without an error only
// updates the tracker. Example: a final text with no error sends the finished segments, removes
// the task and, if it was the latest and no stop is pending, starts its successor.
void Dictation::outcome_in(std::unique_ptr<Session>& slot, const Outcome& o) {
    if (!slot || slot->id != o.session) return;
    Session& s = *slot;
    auto found = std::ranges::find(s.tasks, o.task, &Task::number);
    if (found == s.tasks.end()) return;  // rotation or a stop already let it go
    const auto index = static_cast<std::size_t>(found - s.tasks.begin());
    // Only the last task without ending_since is the latest; a result from an older, rotated task
    // must not start another task.
    bool latest = false;
    for (std::size_t i = s.tasks.size(); i-- > 0;)
        if (!s.tasks[i].ending_since) {
            latest = i == index;
            break;
        }
    const std::uint64_t now = m_clock();
    Tracker& tracker = s.tasks[index].tracker;

    if (o.text) {
        if (!blank(*o.text)) s.heard = true;
        send_all(s, o.final ? tracker.finish(*o.text, now) : tracker.partial(*o.text, now));
        if (!o.error && !o.final) return;
    } else if (!o.error) {
        return;
    }
    // An error without a final text still sends what the tracker held as finished segments.
    if (o.error && !o.final) send_all(s, tracker.finish(std::nullopt, now));

    remove_task(s, index, false);
    if (s.stop_at) {
        if (!s.tasks.empty()) return;
        flush_and_end(s);
        slot.reset();
        return;
    }
    if (!latest) return;  // an older task finished; its successor already runs

    using platform::RecognitionFailure;
    // A clean final result or a retry error starts the next task at once, without using the
    // budget.
    if (!o.error || *o.error == RecognitionFailure::retry) {
        start_task(s);
        return;
    }
    // An error of kind other restarts only while the budget allows. Once the budget is spent the
    // session fails, as unknown if any non-blank text was heard and as on_device_unavailable
    // otherwise.
    if (*o.error == RecognitionFailure::other) {
        if (s.budget.allow(now)) {
            start_task(s);
            return;
        }
        fail(s, s.heard ? SpeechError::unknown : SpeechError::on_device_unavailable);
    } else {
        fail(s, *o.error == RecognitionFailure::on_device_unavailable ? SpeechError::on_device_unavailable
                                                                      : SpeechError::audio_engine);
    }
    slot.reset();
}

void Dictation::stop(std::uint64_t id, std::function<void()> done) {
    // Never dropped: a busy slot only delays the stop until the operation above it returns.
    with_slot([this, id, done = std::move(done)](std::unique_ptr<Session>& slot) {
        if (slot && slot->id == id) {
            begin_stop(*slot);
            // With no task left to wait for, the session ends now; otherwise outcome_in or tick_in
            // ends it later.
            if (slot->tasks.empty()) {
                flush_and_end(*slot);
                slot.reset();
            }
        }
        if (done) done();
    });
}

void Dictation::begin_stop(Session& s) {
    // A second call keeps the first stop time, so STOP_GRACE_MS counts from the first stop.
    if (s.stop_at) return;
    const std::uint64_t now = m_clock();
    s.stop_at = now;
    close_audio(s);
    for (std::size_t i = 0; i < s.tasks.size();) {
        Task& t = s.tasks[i];
        if (t.tracker.holds_text()) {
            // Its final result is still worth waiting for.
            t.request->end_audio();
            if (!t.ending_since) t.ending_since = now;
            ++i;
        } else {
            // A task with no text has nothing to give and is cancelled at once.
            remove_task(s, i, true);
        }
    }
}

void Dictation::close_audio(Session& s) {
    // A second call does nothing, so the engine is stopped only once.
    if (!s.audio_running) return;
    s.audio_running = false;
    s.engine->stop();
    std::lock_guard lock(s.feed->mutex);
    s.feed->current.reset();
}

// Leaves the slot in place, and each caller resets it afterwards. Clearing alive stops the
// watchdog at its next step.
void Dictation::flush_and_end(Session& s) {
    close_audio(s);
    const std::uint64_t now = m_clock();
    for (Task& t : s.tasks) {
        send_all(s, t.tracker.finish(std::nullopt, now));
        if (t.recognition) t.recognition->cancel();
    }
    s.tasks.clear();
    s.alive->store(false, std::memory_order_release);
    send(s, ended_event());
}

void Dictation::fail(Session& s, SpeechError code) {
    send(s, error_event(code));
    flush_and_end(s);
}

// A missing channel, a failed send and a throwing send all set channel_broken; the session is then
// ended by the next tick, not here.
void Dictation::send(Session& s, const Json& message) {
    bool sent = false;
    if (s.channel) {
        try {
            sent = s.channel->send(message).has_value();
        } catch (const std::exception& e) {
            log::warn(MODULE, std::string("a dictation message could not be sent: ") + e.what());
        }
    }
    if (!sent) s.channel_broken = true;
}

void Dictation::send_all(Session& s, const std::vector<Segment>& segments) {
    for (const Segment& segment : segments) send(s, segment_event(segment));
}

void Dictation::tick(std::uint64_t id) {
    with_slot([this, id](std::unique_ptr<Session>& slot) { tick_in(slot, id); });
}

void Dictation::tick_in(std::unique_ptr<Session>& slot, std::uint64_t id) {
    if (!slot || slot->id != id) return;
    Session& s = *slot;
    const std::uint64_t now = m_clock();
    if (s.channel_broken) {
        // Nobody reads this session any more: free the microphone.
        flush_and_end(s);
        slot.reset();
        return;
    }
    if (s.stop_at) {
        // Tasks still waiting for a final result get STOP_GRACE_MS after the stop; after that,
        // whatever they hold is flushed as finished.
        if (elapsed(now, *s.stop_at) >= STOP_GRACE_MS) {
            flush_and_end(s);
            slot.reset();
        }
        return;
    }
    // An engine that has stopped on its own, not through close_audio, ends the session as
    // interrupted.
    if (!s.engine->is_running()) {
        fail(s, SpeechError::interrupted);
        slot.reset();
        return;
    }
    for (std::size_t i = 0; i < s.tasks.size();) {
        Task& t = s.tasks[i];
        // Each rotated or stopping task gets ENDING_LIMIT_MS for its final result; after that its
        // tracker finishes the text and the task is cancelled.
        if (t.ending_since && elapsed(now, *t.ending_since) >= ENDING_LIMIT_MS) {
            send_all(s, t.tracker.finish(std::nullopt, now));
            remove_task(s, i, true);
        } else {
            ++i;
        }
    }
    // Only the latest active task is checked, then the loop returns. It rotates once it has run
    // TASK_LIMIT_MS, or once it holds text that has not changed for PAUSE_MS.
    for (std::size_t i = s.tasks.size(); i-- > 0;) {
        const Task& t = s.tasks[i];
        if (t.ending_since) continue;
        if (elapsed(now, t.started_at) >= TASK_LIMIT_MS ||
            (t.tracker.holds_text() && elapsed(now, t.tracker.updated()) >= PAUSE_MS))
            rotate(s);
        return;
    }
}

void Dictation::rotate(Session& s) {
    std::optional<std::uint32_t> number;
    for (std::size_t i = s.tasks.size(); i-- > 0;)
        if (!s.tasks[i].ending_since) {
            number = s.tasks[i].number;
            break;
        }
    if (!number) return;
    start_task(s);  // from here on the microphone feeds the new request
    const std::uint64_t now = m_clock();
    // Looked up again by number, because start_task's push_back can move the old task.
    auto old = std::ranges::find(s.tasks, *number, &Task::number);
    // An old task that holds text ends its audio and waits for its final result; one without text
    // is cancelled.
    if (old->tracker.holds_text()) {
        old->ending_since = now;
        old->request->end_audio();
    } else {
        remove_task(s, static_cast<std::size_t>(old - s.tasks.begin()), true);
    }
}

bool Dictation::has_on_device_recognizer() {
    if (!m_services) return false;
    // Only these two tags are checked, whatever candidates open is later given.
    for (const char* tag : {"en-AU", "en-US"})
        if (m_services->on_device_recognizer(tag)) return true;
    return false;
}

// Checks run in order: restricted comes before denied, both come before the on_device check, and
// an undetermined grant is reported only when a recognizer exists. Example: microphone denied and
// speech restricted gives restricted.
Availability Dictation::availability(bool on_device) {
    if (!m_services) return Availability::on_device_unavailable;
    using platform::Authorization;
    const Authorization microphone = m_services->microphone_authorization();
    const Authorization speech = m_services->speech_authorization();
    if (microphone == Authorization::restricted || speech == Authorization::restricted) return Availability::restricted;
    if (microphone == Authorization::denied || speech == Authorization::denied) return Availability::permission_denied;
    if (!on_device) return Availability::on_device_unavailable;
    if (microphone == Authorization::not_determined || speech == Authorization::not_determined)
        return Availability::permission_undetermined;
    return Availability::available;
}

namespace {
// The watchdog's loop: check the alive flag, wait a tick, post the tick, again.
struct Watchdog {
    std::weak_ptr<Dictation> dictation;
    std::shared_ptr<std::atomic<bool>> alive;
    std::uint64_t id;
    Poster post;
    Scheduler after;

    // The loop stops when alive is false or when posting fails. Each tick is posted to the main
    // loop, and the next wait starts only after a successful post.
    static void step(const std::shared_ptr<Watchdog>& w) {
        if (!w->alive->load(std::memory_order_acquire)) return;
        w->after(std::chrono::milliseconds(TICK_MS), [w] {
            const bool posted = w->post([d = w->dictation, id = w->id] {
                if (auto self = d.lock()) self->tick(id);
            });
            if (posted) step(w);
        });
    }
};
}  // namespace

void Dictation::spawn_watchdog(std::uint64_t id) {
    std::shared_ptr<std::atomic<bool>> alive;
    {
        std::lock_guard lock(m_watch_mutex);
        // Only the session that open_in recorded last gets a watchdog; an older id or a missing
        // flag starts none.
        if (m_watch.id != id || !m_watch.alive) return;
        alive = m_watch.alive;
    }
    Watchdog::step(std::make_shared<Watchdog>(Watchdog{weak_from_this(), std::move(alive), id, m_post, m_after}));
}

bool Dictation::running() const { return m_slot != nullptr; }
std::optional<std::uint64_t> Dictation::session_id() const {
    if (!m_slot) return std::nullopt;
    return m_slot->id;
}
std::size_t Dictation::task_count() const { return m_slot ? m_slot->tasks.size() : 0; }
bool Dictation::audio_running() const { return m_slot && m_slot->audio_running; }

}  // namespace tessel::speech
