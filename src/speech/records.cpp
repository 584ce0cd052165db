/*
 * Implements the dictation records: the error and availability names, the channel's JSON events,
 * the locale candidates, and the Tracker that splits one task's transcription into numbered
 * segments. Tracker::partial and Tracker::finish both trim the text and ask is_reset whether the
 * recogniser started over. is_reset counts Unicode scalars through scalars and compares them
 * case-blind through lower. On a reset the old text goes out as a final segment and the segment
 * number moves on. Once finish has run, the tracker stays done and both calls return nothing.
 */
#include "speech/records.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace tessel::speech {
namespace {

// Text made only of whitespace comes back as an empty view.
std::string_view trim(std::string_view s) {
    constexpr std::string_view SPACE = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(SPACE);
    return s.substr(first, last - first + 1);
}

// Decodes UTF-8 into scalar values; a broken byte counts as one character of its own.
std::u32string scalars(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the number of continuation bytes. Bytes from 0xF8 up, and stray
        // continuation bytes 0x80–0xBF, fail the check below.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
        std::size_t j = i + 1;
        bool ok = b < 0x80 || (b >= 0xC0 && b < 0xF8);
        for (int k = 0; ok && k < extra; ++k, ++j) {
            if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
        }
        if (!ok) {
            // A bad sequence keeps only its lead byte as a character, and decoding resumes at the
            // next byte. A lone "\xC3" at the end therefore still counts as one character.
            out.push_back(b);
            i += 1;
        } else {
            out.push_back(c);
            i = j;
        }
    }
    return out;
}

// Lower case for the Latin letters a transcription holds; other scripts have no case here.
char32_t lower(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    // Latin-1 capitals: U+00C9 É becomes U+00E9 é. U+00D7 × is skipped because it is not a letter.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return c;
}

// Accepts "en" or "en-AU": two or three lower-case letters, then optionally a dash and exactly two
// capitals. "en-au", "EN" and "zh-Hant" fail.
bool well_formed(std::string_view tag) {
    const auto dash = tag.find('-');
    const std::string_view language = tag.substr(0, dash);
    if (language.size() < 2 || language.size() > 3) return false;
    if (!std::ranges::all_of(language, [](char c) { return c >= 'a' && c <= 'z'; })) return false;
    if (dash == std::string_view::npos) return true;
    const std::string_view region = tag.substr(dash + 1);
    return region.size() == 2 && std::ranges::all_of(region, [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

// The array is indexed by the enumerator's value, so its order must match the enum's declaration.
// A value past the end makes at() throw std::out_of_range.
std::string_view name(SpeechError error) {
    static constexpr std::array<std::string_view, 5> NAMES{"permission_denied", "on_device_unavailable", "audio_engine",
                                                           "interrupted", "unknown"};
    return NAMES.at(static_cast<std::size_t>(error));
}

std::string_view name(Availability availability) {
    static constexpr std::array<std::string_view, 6> NAMES{"available",         "not_supported",
                                                           "on_device_unavailable", "permission_denied",
                                                           "permission_undetermined", "restricted"};
    return NAMES.at(static_cast<std::size_t>(availability));
}

OrderedJson to_json(const Started& started) {
    OrderedJson out = OrderedJson::object();
    out["session"] = started.session;
    out["locale"] = started.locale;
    return out;
}

Json segment_event(const Segment& segment) {
    Json out{{"kind", "segment"},         {"id", segment.id},
             {"text", segment.text},      {"final", segment.final},
             {"startedAt", segment.started_at}};
    if (segment.ended_at) out["endedAt"] = *segment.ended_at;
    return out;
}

Json error_event(SpeechError error) { return Json{{"kind", "error"}, {"error", std::string(name(error))}}; }

Json ended_event() { return Json{{"kind", "ended"}}; }

// "fr" gives [fr, en-AU, en-US], "en-US" gives [en-US, en-AU], and "EN" or no tag gives [en-AU,
// en-US].
std::vector<std::string> candidate_locales(const std::optional<std::string>& tag) {
    std::vector<std::string> out;
    if (tag && well_formed(*tag)) out.push_back(*tag);
    for (const char* fallback : {"en-AU", "en-US"})
        if (std::ranges::find(out, fallback) == out.end()) out.emplace_back(fallback);
    return out;
}

std::uint64_t now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before the epoch gives a negative count, which is clamped to 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool is_reset(std::string_view previous, std::string_view next) {
    const std::u32string before = scalars(previous);
    if (before.size() <= 23) return false;
    const std::u32string after = scalars(next);
    // With 24 previous characters, 11 new ones compare (22 < 24) but 12 do not (24 ≥ 24). The loop
    // below therefore never indexes past `before`.
    if (2 * after.size() >= before.size()) return false;
    for (std::size_t i = 0; i < after.size(); ++i)
        if (lower(after[i]) != lower(before[i])) return true;
    return false;  // the new text is how the old one began
}

Tracker::Tracker(std::uint64_t session, std::uint32_t task, std::uint64_t start)
    : m_session(session), m_started(start), m_updated(start), m_task(task) {}

std::string Tracker::id() const {
    // For example, session 7, task 2, third segment gives "7-2-2".
    return std::to_string(m_session) + "-" + std::to_string(m_task) + "-" + std::to_string(m_n);
}

Segment Tracker::close_open() {
    // After next_segment, m_started can be later than m_updated. The max keeps endedAt from coming
    // before startedAt.
    return Segment{id(), m_text, true, m_started, std::max(m_updated, m_started)};
}

void Tracker::next_segment(std::uint64_t now) {
    m_text.clear();
    ++m_n;
    m_open = false;
    m_started = now;
}

std::vector<Segment> Tracker::partial(std::string_view text, std::uint64_t now) {
    std::vector<Segment> out;
    if (m_done) return out;
    const std::string_view t = trim(text);
    if (is_reset(m_text, t)) {
        // The old text closes as final, ending at its last update. next_segment then empties the
        // text and bumps the number, so the new text opens a fresh id.
        out.push_back(Segment{id(), m_text, true, m_started, m_updated});
        next_segment(now);
    }
    // An empty or unchanged partial emits only the reset close, if there was one.
    if (t.empty() || t == m_text) return out;
    if (m_text.empty() && !m_open) m_started = now;
    m_text = t;
    m_updated = now;
    m_open = true;
    // For example, "hello" at 100 then "hello world" at 300 both go out as partial 7-2-0, with
    // startedAt 100.
    out.push_back(Segment{id(), m_text, false, m_started, std::nullopt});
    return out;
}

std::vector<Segment> Tracker::finish(std::optional<std::string_view> text, std::uint64_t now) {
    std::vector<Segment> out;
    if (m_done) return out;
    // Set first, so any later partial or finish returns nothing.
    m_done = true;
    const std::string_view t = text ? trim(*text) : std::string_view{};
    if (!t.empty()) {
        if (is_reset(m_text, t)) {
            out.push_back(Segment{id(), m_text, true, m_started, m_updated});
            next_segment(now);
        }
        // Keeps the start no later than the final text's arrival.
        if (!m_open && m_text.empty()) m_started = std::min(m_started, now);
        m_text = t;
        m_updated = now;
    }
    // A segment's text is never empty: a task that heard nothing sends nothing.
    if (m_text.empty()) return out;
    out.push_back(close_open());
    return out;
}

bool Budget::allow(std::uint64_t now) {
    while (!m_times.empty() && elapsed(now, m_times.front()) > WINDOW_MS) m_times.pop_front();
    if (m_times.size() >= MAX_RESTARTS) return false;
    m_times.push_back(now);
    return true;
}

}  // namespace tessel::speech
