#pragma once
// Everything the notch says: the wings beside the closed notch, the peek's two
// lines, a line from Pim, the drop prompts and the clock and duration phrases.
// All functions are pure; now is passed in as milliseconds since the epoch.
#include <cstdint>
#include <optional>
#include <string>

#include "notch/content.hpp"
#include "notch/machine.hpp"

namespace tessel::notch {

enum class ActivityKind { BlockNow, ClassNow, ClassSoon, DueSoon, Unseen };

struct Activity {
    ActivityKind kind = ActivityKind::Unseen;
    std::int64_t at = 0;  // BlockNow, ClassNow: end; ClassSoon: start; DueSoon: the deadline
    std::optional<std::string> hue;
    std::string label;
    bool operator==(const Activity&) const = default;
};

inline constexpr std::int64_t CLASS_SOON_MS = 900'000;     // 15 minutes
inline constexpr std::int64_t DUE_SOON_MS = 10'800'000;    // 3 hours

struct Text {
    std::string wing_left;
    std::string wing_right;
    std::string title;
    std::string detail;
    std::optional<std::string> hue;  // #RRGGBB as published
    std::optional<DropSide> side;    // Drag only
    int wing_kind = 0;               // 0 nothing, 1 a class or block, 2 a deadline, 3 an unseen line
    bool operator==(const Text&) const = default;
};

enum class LookKind { Idle = 0, Said = 1, Peek = 2, Drag = 3, Open = 4, Pill = 5 };

struct Look {
    LookKind kind = LookKind::Idle;
    // Drag: 1 when asking is allowed (two drop halves). Otherwise 0 without
    // activity, 1 for an unseen line, 2 for any other activity.
    int mark = 0;
    bool operator==(const Look&) const = default;
};

// Saturating arithmetic: published times are any 64-bit values.
std::int64_t add_sat(std::int64_t a, std::int64_t b);
std::int64_t sub_sat(std::int64_t a, std::int64_t b);

// "45m", "2h", "1h 5m": the time until t, a started minute counting as whole.
std::string duration_phrase(std::int64_t t, std::int64_t now);
// "9am", "9:05am", "12:30pm" on the published wall clock.
std::string clock_phrase(std::int64_t t, std::int32_t offset_min);
// A deadline relative to now: "overdue", "in 45 min", "today 5pm",
// "tomorrow 9am", "Wed 11:59pm", "18 Mar".
std::string when(std::int64_t at, std::int64_t now, std::int32_t offset_min);

std::optional<Activity> activity(const NotchContent& content, std::int64_t now, bool unseen);
Text text_for(const Phase& phase, const NotchContent& content, std::int64_t now, bool unseen,
              const std::optional<std::string>& shown_line);
Look look_for(const Phase& phase, const NotchContent& content, std::int64_t now, bool unseen);

}  // namespace tessel::notch
