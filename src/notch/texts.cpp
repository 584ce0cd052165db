/*
 * Builds every string and mark the notch shows from a NotchContent snapshot and a caller-given
 * now. activity ranks what matters at the moment: a running block, then a running class, then a
 * class starting within CLASS_SOON_MS, then a deadline within DUE_SOON_MS, then an unseen line.
 * text_for turns that ranking into the wing texts through wings_for and, for the peek, into two
 * lines through peek_title and peek_detail. look_for turns the same ranking into a mark. Times are
 * 64-bit milliseconds shifted by the published offset in minutes, and arithmetic on them saturates
 * so extreme values clamp instead of wrapping.
 */
#include "notch/texts.hpp"

#include <array>
#include <limits>

#include "notch/concat.hpp"
#include "notch/text.hpp"

namespace tessel::notch {
namespace {

// Millisecond lengths of a minute, an hour and a day; a local day is a whole DAY_MS span of the
// time after the fixed published offset is added.
constexpr std::int64_t MINUTE_MS = 60'000;
constexpr std::int64_t HOUR_MS = 3'600'000;
constexpr std::int64_t DAY_MS = 86'400'000;

// when indexes WEEKDAYS by days counted from a Thursday and MONTHS by month minus one.
constexpr std::array<const char*, 7> WEEKDAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Divisors here are positive constants, so neither division can overflow; the
// remainder is corrected on its own rather than rebuilt from the quotient,
// whose product with b can pass the 64-bit range near its ends.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Rounds toward negative infinity. For a = -1 and b = DAY_MS, a / b is 0 with a nonzero
    // remainder of the opposite sign, so q becomes -1 and a moment just before the epoch lands on
    // day -1.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    // The result takes b's sign: -1 mod DAY_MS becomes -1 + DAY_MS, the last millisecond of a day,
    // which keeps clock_phrase in range for times before the epoch.
    std::int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

// Whole minutes until t, a started minute counting as whole; never negative.
std::int64_t minutes_until(std::int64_t t, std::int64_t now) {
    // A past or present t yields 0. For example, 61,000 ms gives 1 whole minute plus 1 for the
    // started one, so 2, while exactly 60,000 ms gives 1.
    const std::int64_t d = sub_sat(t, now);
    if (d <= 0) return 0;
    return d / MINUTE_MS + (d % MINUTE_MS != 0 ? 1 : 0);
}

std::int64_t local(std::int64_t t, std::int32_t offset_min) {
    // An int32 offset times MINUTE_MS fits easily in 64 bits, so only the addition can overflow,
    // and it clamps.
    return add_sat(t, static_cast<std::int64_t>(offset_min) * MINUTE_MS);
}

std::int64_t local_day(std::int64_t t, std::int32_t offset_min) { return floor_div(local(t, offset_min), DAY_MS); }

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilDate civil_from_days(std::int64_t z) {
    // Shifts the count so that day 0 is 1 March of year 0, which puts each leap day at the end of
    // its year, then splits the count into 400-year eras of 146097 days. doe stays in 0..146096,
    // so the unsigned maths holds. Trace for z = 0: z becomes 719468, era 4, doe 135080, yoe 369,
    // doy 306, mp 10, day 1, month 1, and because January counts toward the next year the result
    // is 1970-01-01.
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, so 10 and 11 are January and February; 153 is the day
    // total of each five-month run from March to July.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {y + (m <= 2 ? 1 : 0), m, d};
}

// Appends " · place" only when a place is published.
std::string with_place(std::string text, const std::optional<std::string>& place) {
    if (place) return detail::concat(text, " · ", *place);
    return text;
}

// Classes are named with their unit code in front unless the title has it.
std::string unit_prefixed(const Slot& slot) {
    // A match anywhere in the title counts, so a title that already names the unit is not prefixed
    // twice.
    if (!slot.unit || slot.title.find(*slot.unit) != std::string::npos) return slot.title;
    return detail::concat(*slot.unit, " ", slot.title);
}

// The range is half-open: a slot ending exactly at now is no longer running, and a slot starting
// at now is.
bool running(const Slot& s, std::int64_t now) { return s.start <= now && now < s.end; }

// kind uses the same codes as Text::wing_kind.
struct Wings {
    std::string left;
    std::string right;
    std::optional<std::string> hue;
    int kind = 0;
};

Wings wings_for(const std::optional<Activity>& a, std::int64_t now, std::int32_t offset_min) {
    // No activity leaves both wings empty, with kind 0.
    if (!a) return {};
    switch (a->kind) {
        case ActivityKind::BlockNow:
            return {a->label, detail::concat(duration_phrase(a->at, now), " left"), a->hue, 1};
        case ActivityKind::ClassNow:
            return {a->label, detail::concat("ends ", duration_phrase(a->at, now)), a->hue, 1};
        case ActivityKind::ClassSoon:
            return {a->label, duration_phrase(a->at, now), a->hue, 1};
        case ActivityKind::DueSoon:
            // A deadline shows its wall-clock time rather than a countdown, and carries no hue.
            return {a->label, clock_phrase(a->at, offset_min), std::nullopt, 2};
        case ActivityKind::Unseen:
            return {{}, {}, std::nullopt, 3};
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

std::string peek_title(const NotchContent& c, std::int64_t now) {
    // Blocks win over classes, and within each list the first running slot in order is the one
    // shown.
    for (const Slot& b : c.blocks)
        if (running(b, now)) return detail::concat("Study block: ", b.title, " · ", duration_phrase(b.end, now), " left");
    for (const Slot& s : c.classes)
        if (running(s, now))
            return with_place(detail::concat(unit_prefixed(s), " · ends in ", duration_phrase(s.end, now)), s.place);
    // Only classes starting later on the same local day qualify; on equal starts, the strict
    // comparison keeps the one listed first.
    const std::int64_t today = local_day(now, c.tz_offset_min);
    const Slot* next = nullptr;
    for (const Slot& s : c.classes)
        if (s.start > now && local_day(s.start, c.tz_offset_min) == today && (!next || s.start < next->start))
            next = &s;
    if (!next) return "No more classes today";
    const std::int64_t mins = minutes_until(next->start, now);
    // Under an hour shows a countdown such as "in 12 min"; otherwise the clock time, such as
    // "2:30pm".
    const std::string at =
        mins < 60 ? detail::concat("in ", mins, " min") : clock_phrase(next->start, c.tz_offset_min);
    return with_place(detail::concat(unit_prefixed(*next), " · ", at), next->place);
}

std::string peek_detail(const NotchContent& c, std::int64_t now, const std::optional<std::string>& shown_line) {
    if (shown_line) {
        // A line that plain reduces to nothing falls through to the next deadline.
        std::string line = plain(*shown_line);
        if (!line.empty()) return detail::concat("New: ", line);
    }
    const Due* next = nullptr;
    // Any deadline after now qualifies, however far ahead it is; the earliest wins, and the first
    // listed wins a tie.
    for (const Due& d : c.due)
        if (d.at > now && (!next || d.at < next->at)) next = &d;
    if (!next) return "Nothing due this week";
    const std::string w = when(next->at, now, c.tz_offset_min);
    if (next->unit) return detail::concat("Next due: ", next->title, ", ", *next->unit, " · ", w);
    return detail::concat("Next due: ", next->title, " · ", w);
}

}  // namespace

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // On overflow both operands share b's sign, so b alone tells which end to clamp to.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // a - b can only overflow upward when b is negative, so a negative b picks the maximum.
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

std::string duration_phrase(std::int64_t t, std::int64_t now) {
    // For example, 45 minutes gives "45m", 120 gives "2h" and 125 gives "2h 5m"; a past t gives
    // "0m".
    const std::int64_t mins = minutes_until(t, now);
    if (mins < 60) return detail::concat(mins, "m");
    if (mins % 60 == 0) return detail::concat(mins / 60, "h");
    return detail::concat(mins / 60, "h ", mins % 60, "m");
}

std::string clock_phrase(std::int64_t t, std::int32_t offset_min) {
    // floor_mod keeps the time of day in 0..DAY_MS-1, even for local times before the epoch.
    const std::int64_t tod = floor_mod(local(t, offset_min), DAY_MS);
    std::int64_t hour = tod / HOUR_MS;
    const std::int64_t minute = (tod % HOUR_MS) / MINUTE_MS;
    const char* suffix = "am";
    // On the 12-hour clock, hour 0 becomes 12am, 12 stays 12pm, and 13:05 becomes "1:05pm".
    if (hour >= 12) {
        suffix = "pm";
        hour -= 12;
    }
    if (hour == 0) hour = 12;
    if (minute == 0) return detail::concat(hour, suffix);
    return detail::concat(hour, minute < 10 ? ":0" : ":", minute, suffix);
}

std::string when(std::int64_t at, std::int64_t now, std::int32_t offset_min) {
    if (now >= at) return "overdue";
    const std::int64_t mins = minutes_until(at, now);
    // A countdown under an hour wins even when the deadline falls on the next local day.
    if (mins < 60) return detail::concat("in ", mins, " min");
    const std::int64_t day = local_day(at, offset_min);
    // Days are compared by local calendar day, not by 24-hour spans: at 11pm, a deadline at 1am is
    // already "tomorrow".
    const std::int64_t days = sub_sat(day, local_day(now, offset_min));
    if (days <= 0) return detail::concat("today ", clock_phrase(at, offset_min));
    if (days == 1) return detail::concat("tomorrow ", clock_phrase(at, offset_min));
    if (days <= 6) {
        // floor_mod keeps the index in 0..6 for days before the epoch too.
        const auto weekday = static_cast<std::size_t>(floor_mod(day + 4, 7));  // 1970-01-01 was a Thursday
        return detail::concat(WEEKDAYS[weekday], " ", clock_phrase(at, offset_min));
    }
    // A deadline a week or more ahead shows the day and month, without a year.
    const CivilDate date = civil_from_days(day);
    return detail::concat(date.day, " ", MONTHS[date.month - 1]);
}

std::optional<Activity> activity(const NotchContent& c, std::int64_t now, bool unseen) {
    for (const Slot& b : c.blocks)
        if (running(b, now)) return Activity{ActivityKind::BlockNow, b.end, b.hue, b.unit ? *b.unit : "Study"};
    for (const Slot& s : c.classes)
        if (running(s, now)) return Activity{ActivityKind::ClassNow, s.end, s.hue, s.unit ? *s.unit : s.title};
    const std::int64_t soon = add_sat(now, CLASS_SOON_MS);
    const Slot* next = nullptr;
    for (const Slot& s : c.classes)
        if (now < s.start && s.start <= soon && (!next || s.start < next->start)) next = &s;
    if (next)
        return Activity{ActivityKind::ClassSoon, next->start, next->hue, next->unit ? *next->unit : next->title};
    const std::int64_t due_by = add_sat(now, DUE_SOON_MS);
    const Due* due = nullptr;
    for (const Due& d : c.due)
        if (now < d.at && d.at <= due_by && (!due || d.at < due->at)) due = &d;
    if (due) return Activity{ActivityKind::DueSoon, due->at, std::nullopt, due->unit ? *due->unit : due->title};
    // Unseen carries no time or label, and wings_for leaves both wings empty for it.
    if (unseen) return Activity{ActivityKind::Unseen, 0, std::nullopt, {}};
    return std::nullopt;
}

Text text_for(const Phase& phase, const NotchContent& c, std::int64_t now, bool unseen,
              const std::optional<std::string>& shown_line) {
    Text t;
    // A hidden notch gets an empty Text without computing any activity.
    if (phase.kind == PhaseKind::Hidden) return t;
    const Wings w = wings_for(activity(c, now, unseen), now, c.tz_offset_min);
    t.wing_left = w.left;
    t.wing_right = w.right;
    t.hue = w.hue;
    t.wing_kind = w.kind;
    switch (phase.kind) {
        // Hidden is listed so that the switch covers every kind; that case has already returned
        // above.
        case PhaseKind::Hidden:
        case PhaseKind::Idle:
        case PhaseKind::Open:
            break;
        case PhaseKind::Said:
            t.title = phase.line;
            break;
        case PhaseKind::Drag:
            t.title = c.unit ? detail::concat("File to ", *c.unit) : "File to your notes";
            if (c.ask) t.detail = "Ask Pim about it";
            // Without asking, only the file half exists, so any reported side is forced to File.
            if (phase.side) t.side = c.ask ? *phase.side : DropSide::File;
            break;
        case PhaseKind::Peek:
            t.title = peek_title(c, now);
            t.detail = peek_detail(c, now, shown_line);
            break;
    }
    return t;
}

Look look_for(const Phase& phase, const NotchContent& c, std::int64_t now, bool unseen) {
    Look look;
    switch (phase.kind) {
        case PhaseKind::Hidden:
        // A hidden phase uses the idle look.
        case PhaseKind::Idle: look.kind = LookKind::Idle; break;
        case PhaseKind::Said: look.kind = LookKind::Said; break;
        case PhaseKind::Peek: look.kind = LookKind::Peek; break;
        case PhaseKind::Drag: look.kind = LookKind::Drag; break;
        case PhaseKind::Open: look.kind = LookKind::Open; break;
    }
    if (phase.kind == PhaseKind::Drag) {
        // During a drag the mark shows only whether asking is allowed, and ignores activity.
        look.mark = c.ask ? 1 : 0;
        return look;
    }
    // Runs activity with the same inputs text_for takes, so the mark and the wings agree when both
    // are given the same now.
    const auto a = activity(c, now, unseen);
    look.mark = !a ? 0 : a->kind == ActivityKind::Unseen ? 1 : 2;
    return look;
}

}  // namespace tessel::notch
