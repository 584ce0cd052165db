/*
 * Tests the phrase and text builders. duration_phrase, clock_phrase and when turn epoch
 * milliseconds and a published UTC offset in minutes into short phrases. activity picks the single
 * item the idle wings show, text_for fills the wings, title and detail for each Phase, and
 * look_for picks the look kind and its mark. Times are built with local() from a wall-clock time
 * at the test offset. The last phrase test drives times and offsets to the ends of their integer
 * ranges and expects clamped, whole phrases rather than overflow.
 */
#include "notch/texts.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessel::notch {
namespace {

// Times are epoch milliseconds, so a minute is 60000.
constexpr std::int64_t MIN = 60'000;
constexpr std::int64_t HOUR = 60 * MIN;
constexpr std::int32_t OFFSET = 600;  // ten hours east of UTC

// Returns days since the Unix epoch for a Gregorian date. Taking one off the year for January and
// February starts the year in March, so a leap day falls at its end. era counts 400-year cycles of
// 146097 days, rounding down for negative years, and doy counts from March via (153 × month + 2) /
// 5. For the epoch day: era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Epoch milliseconds of a wall-clock time at the given offset.
std::int64_t local(std::int64_t y, unsigned mo, unsigned d, int h, int mi, std::int32_t offset = OFFSET) {
    // The offset is minutes east of UTC and is subtracted: 10:00 at offset 600 is 10 h − 600 min,
    // which is 00:00 UTC the same day.
    return days_from_civil(y, mo, d) * 86'400'000 + h * HOUR + mi * MIN - offset * MIN;
}

// Monday 10 March 2025, 10:00 on the published wall clock (00:00 UTC).
const std::int64_t NOW = local(2025, 3, 10, 10, 0);

// Place comes after the times here but after the unit in Slot, so the helper reorders it.
Slot slot(std::string title, std::optional<std::string> unit, std::int64_t start, std::int64_t end,
          std::optional<std::string> place = std::nullopt, std::optional<std::string> hue = std::nullopt) {
    return Slot{std::move(title), std::move(unit), std::move(place), start, end, std::move(hue)};
}

// Every content built from this reads its times at the test offset.
NotchContent content() {
    NotchContent c;
    c.tz_offset_min = OFFSET;
    return c;
}

TEST(NotchPhrases, Duration) {
    // Partial minutes round up: 30 s is 1m and 59 m 30 s is 1h. Past times give 0m, and whole
    // hours drop the minutes.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0m"},           {-5 * MIN, "0m"},      {30'000, "1m"},          {59 * MIN, "59m"},
        {59 * MIN + 30'000, "1h"}, {60 * MIN, "1h"}, {61 * MIN, "1h 1m"},      {120 * MIN, "2h"},
        {125 * MIN - 1, "2h 5m"},
    };
    for (auto [d, want] : cases) EXPECT_EQ(duration_phrase(NOW + d, NOW), want) << d;
}

TEST(NotchPhrases, Clock) {
    struct Case {
        std::int64_t t;
        std::int32_t offset;
        const char* want;
    };
    // The clock truncates seconds, drops ":00", and writes midnight and noon as 12am and 12pm. A
    // time before the epoch floors into the previous day.
    const Case cases[] = {
        {local(2025, 3, 10, 0, 0), OFFSET, "12am"},
        {local(2025, 3, 10, 12, 30), OFFSET, "12:30pm"},
        {local(2025, 3, 10, 9, 5), OFFSET, "9:05am"},
        {local(2025, 3, 10, 12, 0), OFFSET, "12pm"},
        {local(2025, 3, 10, 23, 59), OFFSET, "11:59pm"},
        {local(2025, 3, 10, 13, 0, -300), -300, "1pm"},
        {NOW, 0, "12am"},            // the same instant on UTC's clock
        {NOW, -840, "10am"},         // and fourteen hours west
        {-1, 0, "11:59pm"},          // before the epoch still falls into the right day
        {local(2025, 3, 10, 9, 5) + 59'999, OFFSET, "9:05am"},
        {INT64_MAX, 840, "7:12am"},  // saturates instead of overflowing
    };
    for (const auto& c : cases) EXPECT_EQ(clock_phrase(c.t, c.offset), c.want) << c.t << " " << c.offset;
}

TEST(NotchPhrases, When) {
    struct Case {
        std::int64_t at;
        std::int64_t now;
        std::int32_t offset;
        const char* want;
    };
    // At or before now is overdue, and under sixty started minutes gives a count. After that, the
    // wall-clock day at the offset decides: today or tomorrow with a time, a weekday up to six
    // days on, then a day and month. The next Monday therefore reads as a date, not a weekday.
    const Case cases[] = {
        {NOW - 1, NOW, OFFSET, "overdue"},
        {NOW, NOW, OFFSET, "overdue"},
        {NOW + 1, NOW, OFFSET, "in 1 min"},
        {NOW + 45 * MIN, NOW, OFFSET, "in 45 min"},
        {NOW + 59 * MIN, NOW, OFFSET, "in 59 min"},
        // A started minute counts as whole: 59 minutes and a millisecond is 60, a clock time.
        {NOW + 59 * MIN + 1, NOW, OFFSET, "today 10:59am"},
        {NOW + 60 * MIN, NOW, OFFSET, "today 11am"},
        {local(2025, 3, 10, 17, 0), NOW, OFFSET, "today 5pm"},
        {local(2025, 3, 10, 23, 59), NOW, OFFSET, "today 11:59pm"},
        {local(2025, 3, 11, 0, 0), NOW, OFFSET, "tomorrow 12am"},
        {local(2025, 3, 11, 9, 5), NOW, OFFSET, "tomorrow 9:05am"},
        {local(2025, 3, 12, 23, 59), NOW, OFFSET, "Wed 11:59pm"},
        {local(2025, 3, 16, 0, 0), NOW, OFFSET, "Sun 12am"},
        {local(2025, 3, 17, 10, 0), NOW, OFFSET, "17 Mar"},
        {local(2025, 3, 18, 9, 0), NOW, OFFSET, "18 Mar"},
        {local(2025, 4, 1, 9, 0), NOW, OFFSET, "1 Apr"},
        {local(2028, 2, 29, 9, 0), NOW, OFFSET, "29 Feb"},
        // 08:00 local is 22:00 UTC the day before: the published offset decides "today".
        {local(2025, 3, 10, 11, 0), local(2025, 3, 10, 8, 0), OFFSET, "today 11am"},
        {local(2025, 3, 10, 11, 0, -300), local(2025, 3, 9, 22, 0, -300), -300, "tomorrow 11am"},
        {INT64_MAX, NOW, OFFSET, "17 Aug"},  // far future: no overflow
    };
    for (const auto& c : cases) EXPECT_EQ(when(c.at, c.now, c.offset), c.want) << c.at - c.now;
}

TEST(NotchActivity, FirstMatchWins) {
    struct Case {
        const char* name;
        NotchContent c;
        bool unseen;
        std::optional<Activity> want;
    };
    auto with = [](auto fill) {
        NotchContent c = content();
        fill(c);
        return c;
    };
    // The cases show this order: a running block, then a running class, then the earliest class
    // starting within 15 minutes, then the earliest deadline within 3 hours, then an unseen line.
    // Running means start ≤ now < end, both window edges are inclusive, and a deadline at now has
    // passed. The label is the unit if set, else "Study" for a block and the title otherwise.
    const Case cases[] = {
        {"nothing", content(), false, std::nullopt},
        {"unseen line", content(), true, Activity{ActivityKind::Unseen, 0, std::nullopt, ""}},
        {"block now with a unit",
         with([](NotchContent& c) { c.blocks = {slot("Read", "COMP1010", NOW - 10 * MIN, NOW + 50 * MIN, {}, "#112233")}; }),
         true, Activity{ActivityKind::BlockNow, NOW + 50 * MIN, "#112233", "COMP1010"}},
        {"block now without a unit", with([](NotchContent& c) { c.blocks = {slot("Read", {}, NOW, NOW + 1)}; }), false,
         Activity{ActivityKind::BlockNow, NOW + 1, std::nullopt, "Study"}},
        {"block ends now", with([](NotchContent& c) { c.blocks = {slot("Read", {}, NOW - 1, NOW)}; }), false,
         std::nullopt},
        {"block beats a class",
         with([](NotchContent& c) {
             // Both run now, and the block wins although the class is listed first.
             c.classes = {slot("Lecture", "COMP1010", NOW - 1, NOW + HOUR)};
             c.blocks = {slot("Read", {}, NOW - 1, NOW + HOUR)};
         }),
         false, Activity{ActivityKind::BlockNow, NOW + HOUR, std::nullopt, "Study"}},
        {"class starting now is now, not soon",
         with([](NotchContent& c) { c.classes = {slot("Lecture", {}, NOW, NOW + HOUR, {}, "#abcdef")}; }), false,
         Activity{ActivityKind::ClassNow, NOW + HOUR, "#abcdef", "Lecture"}},
        {"class soon at exactly 15 minutes",
         with([](NotchContent& c) { c.classes = {slot("Lab", "MATH2001", NOW + 15 * MIN, NOW + HOUR)}; }), false,
         Activity{ActivityKind::ClassSoon, NOW + 15 * MIN, std::nullopt, "MATH2001"}},
        {"class a millisecond too far",
         with([](NotchContent& c) { c.classes = {slot("Lab", "MATH2001", NOW + 15 * MIN + 1, NOW + HOUR)}; }), false,
         std::nullopt},
        {"earliest soon class, list order on ties",
         with([](NotchContent& c) {
             // A and C both start in 5 minutes, and list order picks A. B starts later.
             c.classes = {slot("B", {}, NOW + 10 * MIN, NOW + HOUR), slot("A", {}, NOW + 5 * MIN, NOW + HOUR),
                          slot("C", {}, NOW + 5 * MIN, NOW + HOUR)};
         }),
         false, Activity{ActivityKind::ClassSoon, NOW + 5 * MIN, std::nullopt, "A"}},
        {"due in exactly 3 hours",
         with([](NotchContent& c) { c.due = {Due{"Essay", "COMP1010", NOW + 3 * HOUR}}; }), true,
         Activity{ActivityKind::DueSoon, NOW + 3 * HOUR, std::nullopt, "COMP1010"}},
        {"due 3 hours and 1 ms away", with([](NotchContent& c) { c.due = {Due{"Essay", {}, NOW + 3 * HOUR + 1}}; }),
         false, std::nullopt},
        {"passed deadline", with([](NotchContent& c) { c.due = {Due{"Essay", {}, NOW}}; }), false, std::nullopt},
        {"earliest deadline", with([](NotchContent& c) {
             // Early and Tie share the earliest deadline, and list order picks Early.
             c.due = {Due{"Late", {}, NOW + 2 * HOUR}, Due{"Early", {}, NOW + HOUR}, Due{"Tie", {}, NOW + HOUR}};
         }),
         false, Activity{ActivityKind::DueSoon, NOW + HOUR, std::nullopt, "Early"}},
    };
    for (const auto& c : cases) EXPECT_EQ(activity(c.c, NOW, c.unseen), c.want) << c.name;
}

struct TextCase {
    const char* name;
    Phase phase;
    NotchContent c;
    bool unseen;
    std::optional<std::string> shown;
    Text want;
};

// Kind comes before side here but after it in Text, so the helper reorders them. In these cases
// kind is 1 for a class or block, 2 for a deadline and 3 for an unseen line.
Text text(std::string left, std::string right, std::string title, std::string detail,
          std::optional<std::string> hue = std::nullopt, int kind = 0, std::optional<DropSide> side = std::nullopt) {
    return Text{std::move(left), std::move(right), std::move(title), std::move(detail), std::move(hue), side, kind};
}

TEST(NotchTextFor, PhasesSnapshotsAndTimes) {
    auto with = [](auto fill) {
        NotchContent c = content();
        fill(c);
        return c;
    };
    const NotchContent lecture_now = with([](NotchContent& c) {
        // The class ends 59 m 30 s from now, which rounds up to "ends 1h".
        c.classes = {slot("Lecture A", "COMP1010", NOW - 30 * MIN, NOW + 59 * MIN + 30'000, "Law 101", "#112233")};
        c.due = {Due{"Essay", "COMP1010", local(2025, 3, 11, 9, 5)}};
    });
    const NotchContent empty = content();
    // The wings show the activity even when open, with time left for a running item, time to start
    // for a soon class, or a deadline's clock time. A class 45 minutes off is outside the
    // 15-minute window, so its wings stay empty. A peek's title names the running class, else
    // today's next class, with the unit in front unless the title holds it. Its detail is the
    // shown line after plain(), else the next unpassed deadline.
    const TextCase cases[] = {
        {"hidden", Phase::hidden(), lecture_now, true, "hi", Text{}},
        {"idle during a class", Phase::idle(), lecture_now, false, {},
         text("COMP1010", "ends 1h", "", "", "#112233", 1)},
        {"open keeps the wings", Phase::open(), lecture_now, false, {},
         text("COMP1010", "ends 1h", "", "", "#112233", 1)},
        {"idle with nothing", Phase::idle(), empty, false, {}, text("", "", "", "")},
        {"idle with an unseen line", Phase::idle(), empty, true, {}, text("", "", "", "", {}, 3)},
        {"idle with a block",
         Phase::idle(), with([](NotchContent& c) { c.blocks = {slot("Read ch 3", {}, NOW - MIN, NOW + 50 * MIN)}; }),
         false, {}, text("Study", "50m left", "", "", {}, 1)},
        {"idle before a class",
         Phase::idle(), with([](NotchContent& c) { c.classes = {slot("Lab", {}, NOW + 15 * MIN, NOW + HOUR, {}, "#00ff00")}; }),
         false, {}, text("Lab", "15m", "", "", "#00ff00", 1)},
        {"idle before a deadline",
         Phase::idle(), with([](NotchContent& c) { c.due = {Due{"Quiz", {}, local(2025, 3, 10, 12, 30)}}; }), false, {},
         text("Quiz", "12:30pm", "", "", {}, 2)},
        {"said", Phase::said("Quiz tomorrow at 9"), empty, false, {}, text("", "", "Quiz tomorrow at 9", "")},
        {"peek during a block",
         Phase::peek(), with([](NotchContent& c) { c.blocks = {slot("Read ch 3", "COMP1010", NOW - MIN, NOW + 50 * MIN)}; }),
         false, {}, text("COMP1010", "50m left", "Study block: Read ch 3 · 50m left", "Nothing due this week", {}, 1)},
        {"peek during a class with a place", Phase::peek(), lecture_now, false, {},
         text("COMP1010", "ends 1h", "COMP1010 Lecture A · ends in 1h · Law 101",
              "Next due: Essay, COMP1010 · tomorrow 9:05am", "#112233", 1)},
        {"peek names a class by a title holding its code",
         Phase::peek(), with([](NotchContent& c) { c.classes = {slot("COMP1010 Tutorial", "COMP1010", NOW, NOW + 2 * HOUR)}; }),
         false, {}, text("COMP1010", "ends 2h", "COMP1010 Tutorial · ends in 2h", "Nothing due this week", {}, 1)},
        {"peek before a class in 45 minutes",
         Phase::peek(), with([](NotchContent& c) { c.classes = {slot("Lab", "MATH2001", NOW + 45 * MIN, NOW + 2 * HOUR)}; }),
         false, {}, text("", "", "MATH2001 Lab · in 45 min", "Nothing due this week")},
        {"peek before a class in 59 minutes",
         Phase::peek(), with([](NotchContent& c) { c.classes = {slot("Lab", {}, NOW + 59 * MIN, NOW + 2 * HOUR)}; }),
         false, {}, text("", "", "Lab · in 59 min", "Nothing due this week")},
        {"peek: a started sixtieth minute turns into a clock time",
         Phase::peek(), with([](NotchContent& c) { c.classes = {slot("Lab", {}, NOW + 59 * MIN + 30'000, NOW + 2 * HOUR)}; }),
         false, {}, text("", "", "Lab · 10:59am", "Nothing due this week")},
        {"peek before a class this afternoon with a place",
         Phase::peek(), with([](NotchContent& c) {
             // Late starts after the other two and Same time ties with Lecture, so list order
             // picks Lecture.
             c.classes = {slot("Late", {}, local(2025, 3, 10, 16, 0), local(2025, 3, 10, 17, 0)),
                          slot("Lecture", "COMP1010", local(2025, 3, 10, 14, 0), local(2025, 3, 10, 15, 0), "Law 101"),
                          slot("Same time", {}, local(2025, 3, 10, 14, 0), local(2025, 3, 10, 15, 0))};
         }),
         false, {}, text("", "", "COMP1010 Lecture · 2pm · Law 101", "Nothing due this week")},
        {"peek after the last class, tomorrow's in the snapshot",
         Phase::peek(), with([](NotchContent& c) {
             // Early has ended and Tomorrow falls on the next wall-clock day, so neither is
             // today's next class.
             c.classes = {slot("Early", {}, NOW - 2 * HOUR, NOW - HOUR),
                          slot("Tomorrow", {}, local(2025, 3, 11, 8, 0), local(2025, 3, 11, 9, 0))};
         }),
         false, {}, text("", "", "No more classes today", "Nothing due this week")},
        {"peek shows a seen line",
         Phase::peek(), with([](NotchContent& c) { c.due = {Due{"Essay", {}, NOW + 45 * MIN}}; }), false,
         "  Quiz\tmoved\n", text("Essay", "10:45am", "No more classes today", "New: Quiz moved", {}, 2)},
        {"peek: a blank shown line falls back to the deadline",
         Phase::peek(), with([](NotchContent& c) { c.due = {Due{"Essay", {}, NOW + 45 * MIN}}; }), false,
         " \u00a0 ", text("Essay", "10:45am", "No more classes today", "Next due: Essay · in 45 min", {}, 2)},
        {"peek skips passed deadlines, ties go to the list",
         Phase::peek(), with([](NotchContent& c) {
             // Gone has passed and is skipped. Report and Tie share the earliest deadline, and
             // list order picks Report.
             c.due = {Due{"Gone", {}, NOW - MIN}, Due{"Later", {}, local(2025, 3, 18, 9, 0)},
                      Due{"Report", "MATH2001", local(2025, 3, 12, 23, 59)},
                      Due{"Tie", {}, local(2025, 3, 12, 23, 59)}};
         }),
         false, {}, text("", "", "No more classes today", "Next due: Report, MATH2001 · Wed 11:59pm")},
        {"drag with a unit and asking",
         Phase::drag(DropSide::Ask), with([](NotchContent& c) { c.unit = "COMP1010"; c.ask = true; }), false, {},
         text("", "", "File to COMP1010", "Ask Pim about it", {}, 0, DropSide::Ask)},
        {"drag: ask reported as file when asking is off", Phase::drag(DropSide::Ask), empty, false, {},
         text("", "", "File to your notes", "", {}, 0, DropSide::File)},
        {"drag before any side", Phase::drag(), with([](NotchContent& c) { c.ask = true; }), false, {},
         text("", "", "File to your notes", "Ask Pim about it")},
    };
    // In the drag cases, the Ask side is kept only when the content asks, and drag() with no side
    // leaves the side unset.
    for (const auto& c : cases) EXPECT_EQ(text_for(c.phase, c.c, NOW, c.unseen, c.shown), c.want) << c.name;
}

// Published times and offsets are any 64-bit and 32-bit values: at the ends of
// the range the wall clock saturates and every phrase still comes out whole.
TEST(NotchPhrases, TheEndsOfTheRange) {
    constexpr std::int64_t LO = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t HI = std::numeric_limits<std::int64_t>::max();
    constexpr std::int32_t WEST = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t EAST = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t DAY = 24 * HOUR;
    struct ClockCase {
        std::int64_t t;
        std::int32_t offset;
        const char* want;
    };
    // Shifting past an end clamps rather than wrapping. LO reads 4:47pm at offsets 0, −840 and
    // WEST alike, and HI reads 7:12am at EAST just as it does at 840.
    const ClockCase clocks[] = {
        {LO, 0, "4:47pm"},    {LO, -840, "4:47pm"}, {LO, WEST, "4:47pm"},  {LO, EAST, "6:54pm"},
        {HI, EAST, "7:12am"}, {HI, WEST, "5:04am"}, {LO + 1, 840, "6:47am"}, {-1, WEST, "9:51pm"},
    };
    for (const auto& c : clocks) EXPECT_EQ(clock_phrase(c.t, c.offset), c.want) << c.t << " " << c.offset;

    struct WhenCase {
        std::int64_t at;
        std::int64_t now;
        std::int32_t offset;
        const char* want;
    };
    // Each instant clamps on its own. HI and HI − 3 days at EAST land on the same wall time and
    // read as today, and so do LO + 30 days and LO at WEST. LO against HI is overdue without an
    // overflowing difference.
    const WhenCase whens[] = {
        {HI, LO, 0, "17 Aug"},
        {HI, LO, WEST, "26 Jul"},
        {LO + 1, LO, -840, "in 1 min"},
        {LO + 3 * HOUR, LO, -840, "today 4:47pm"},
        {LO + 3 * DAY, LO, 0, "Wed 4:47pm"},
        {HI, HI - 2 * HOUR, 840, "today 7:12am"},
        {HI, HI - 3 * DAY, EAST, "today 7:12am"},
        {LO + 30 * DAY, LO, WEST, "today 4:47pm"},
        {LO, HI, 0, "overdue"},
    };
    for (const auto& c : whens) EXPECT_EQ(when(c.at, c.now, c.offset), c.want) << c.at << " " << c.now << " " << c.offset;

    // HI − LO overflows, and the phrase equals INT64_MAX ms: 2562047788015 h leaves 775807 ms,
    // about 12.9 minutes, which rounds up to 13m.
    EXPECT_EQ(duration_phrase(HI, LO), "2562047788015h 13m");
    // The reverse difference lies in the past and gives 0m.
    EXPECT_EQ(duration_phrase(LO, HI), "0m");
    EXPECT_EQ(duration_phrase(LO + 2 * HOUR + 5 * MIN, LO), "2h 5m");

    NotchContent c;
    c.tz_offset_min = 0;
    c.classes = {slot("Lecture", "COMP1010", LO + 2 * HOUR, HI, "Law 101")};
    c.due = {Due{"Essay", {}, HI}};
    // At LO the class starts two hours later on the clamped clock (4:47pm + 2 h = 6:47pm). The
    // deadline at HI is far off, so it shows as a date.
    EXPECT_EQ(text_for(Phase::peek(), c, LO, false, {}),
              text("", "", "COMP1010 Lecture · 6:47pm · Law 101", "Next due: Essay · 17 Aug"));
    // One millisecond before HI, the class has 1 ms left, which rounds up to 1m, and the deadline
    // is 1 min away.
    EXPECT_EQ(text_for(Phase::peek(), c, HI - 1, false, {}),
              text("COMP1010", "ends 1m", "COMP1010 Lecture · ends in 1m · Law 101", "Next due: Essay · in 1 min", {}, 1));
}

TEST(NotchLook, KindAndMark) {
    NotchContent busy = content();
    busy.due = {Due{"Quiz", {}, NOW + HOUR}};
    NotchContent asking = content();
    asking.ask = true;
    const NotchContent empty = content();
    // Idle's mark is 0 with nothing, 1 for an unseen line alone, and 2 once something is due, even
    // with an unseen line. In drag, the mark is 1 when the content asks and 0 for busy content
    // despite an unseen line.
    EXPECT_EQ(look_for(Phase::idle(), empty, NOW, false), (Look{LookKind::Idle, 0}));
    EXPECT_EQ(look_for(Phase::idle(), empty, NOW, true), (Look{LookKind::Idle, 1}));
    EXPECT_EQ(look_for(Phase::idle(), busy, NOW, true), (Look{LookKind::Idle, 2}));
    EXPECT_EQ(look_for(Phase::said("x"), busy, NOW, false), (Look{LookKind::Said, 2}));
    EXPECT_EQ(look_for(Phase::peek(), empty, NOW, false), (Look{LookKind::Peek, 0}));
    EXPECT_EQ(look_for(Phase::open(), empty, NOW, true), (Look{LookKind::Open, 1}));
    EXPECT_EQ(look_for(Phase::drag(), asking, NOW, true), (Look{LookKind::Drag, 1}));
    EXPECT_EQ(look_for(Phase::drag(), busy, NOW, true), (Look{LookKind::Drag, 0}));
}

}  // namespace
}  // namespace tessel::notch
