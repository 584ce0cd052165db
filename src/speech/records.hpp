#pragma once
// Dictation's records as the front end sees them, and the segment tracker that
// turns a recogniser's ever-changing transcription into stable segments.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tessel::speech {

enum class SpeechError : std::uint8_t { permission_denied, on_device_unavailable, audio_engine, interrupted, unknown };
std::string_view name(SpeechError error);

enum class Availability { available, not_supported, on_device_unavailable, permission_denied, permission_undetermined, restricted };
std::string_view name(Availability availability);

struct Started {
    std::uint64_t session = 0;
    std::string locale;
};
// {"session", "locale"} in that order.
OrderedJson to_json(const Started& started);

struct Segment {
    std::string id;
    std::string text;
    bool final = false;
    std::uint64_t started_at = 0;
    std::optional<std::uint64_t> ended_at;  // final segments only
    bool operator==(const Segment&) const = default;
};

// The channel's messages: "segment" (endedAt left out on partial ones), "error", "ended".
Json segment_event(const Segment& segment);
Json error_event(SpeechError error);
Json ended_event();

// The languages to try, in order: a well-formed requested tag, then en-AU and en-US.
std::vector<std::string> candidate_locales(const std::optional<std::string>& tag);

// Milliseconds since the Unix epoch by the system clock; 0 before the epoch.
std::uint64_t now_ms();

// Whether the recogniser started its transcription over: the previous text is
// long (over 23 characters), the new one less than half of it and not its
// beginning (ignoring case). Characters are Unicode scalar values.
bool is_reset(std::string_view previous, std::string_view next);

// One recognition task's segments: numbered from 0 within the task, each sent
// as partials while its text changes and once as final.
class Tracker {
public:
    Tracker(std::uint64_t session, std::uint32_t task, std::uint64_t start);
    std::vector<Segment> partial(std::string_view text, std::uint64_t now);
    std::vector<Segment> finish(std::optional<std::string_view> text, std::uint64_t now);

    const std::string& text() const { return m_text; }
    bool holds_text() const { return !m_text.empty(); }
    std::uint64_t updated() const { return m_updated; }
    bool done() const { return m_done; }
    std::string id() const;

private:
    Segment close_open();
    void next_segment(std::uint64_t now);

    std::string m_text;
    std::uint64_t m_session;
    std::uint64_t m_started;
    std::uint64_t m_updated;
    std::uint32_t m_task;
    std::uint32_t m_n = 0;
    bool m_open = false;
    bool m_done = false;
};

// At most five unexplained restarts in any 20 seconds.
class Budget {
public:
    static constexpr std::uint64_t WINDOW_MS = 20000;
    static constexpr std::size_t MAX_RESTARTS = 5;
    bool allow(std::uint64_t now);

private:
    std::deque<std::uint64_t> m_times;
};

// Differences of clock readings never go below zero: a clock that stepped back counts as no time.
inline std::uint64_t elapsed(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace tessel::speech
