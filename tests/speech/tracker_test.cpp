/*
 * Tests how a speech Tracker turns timed partial and final transcripts into numbered segments,
 * when is_reset treats a shrinking transcript as a restart, how Budget limits restarts in a
 * sliding window, which locales candidate_locales offers, and the JSON shape of each outgoing
 * message. Every test builds fresh objects, and show flattens a returned segment list into one
 * string so that a whole sequence, or its absence, is compared at once.
 */
#include <gtest/gtest.h>

#include "speech/records.hpp"

using namespace tessel;
using namespace tessel::speech;

namespace {

// Each segment becomes `partial|final <id> "<text>" @<start>`, with `..<end>` when ended_at is set
// and a closing semicolon, so an empty result means the call produced no segments.
std::string show(const std::vector<Segment>& segments) {
    std::string out;
    for (const Segment& s : segments) {
        out += (s.final ? "final " : "partial ") + s.id + " \"" + s.text + "\" @" + std::to_string(s.started_at);
        if (s.ended_at) out += ".." + std::to_string(*s.ended_at);
        out += ";";
    }
    return out;
}

}  // namespace

TEST(Tracker, PartialsThenFinalKeepOneIdAndSkipRepeats) {
    // The ids here read "7-2-" plus a count from 0, and the segment's start is the first partial's
    // time, 1100, not the 1000 given here.
    Tracker t(7, 2, 1000);
    EXPECT_EQ(show(t.partial("hello", 1100)), "partial 7-2-0 \"hello\" @1100;");
    EXPECT_EQ(show(t.partial("  hello  ", 1200)), "") << "the same text after trimming says nothing new";
    EXPECT_EQ(show(t.partial("   ", 1250)), "") << "a blank partial keeps the open segment";
    // The changed text keeps id 7-2-0 and start 1100, so a growing transcript updates one segment
    // rather than opening another.
    EXPECT_EQ(show(t.partial("hello there", 1300)), "partial 7-2-0 \"hello there\" @1100;");
    EXPECT_EQ(show(t.finish("hello there.", 1400)), "final 7-2-0 \"hello there.\" @1100..1400;");
    // Once a final is sent the tracker is closed: later partials and a second finish both return
    // nothing.
    EXPECT_EQ(show(t.partial("more", 1500)), "") << "nothing follows the final segment";
    EXPECT_EQ(show(t.finish(std::nullopt, 1600)), "");
}

TEST(Tracker, EndingWithoutTextSendsTheOpenTextOrNothing) {
    Tracker silent(7, 0, 1000);
    EXPECT_EQ(show(silent.finish(std::nullopt, 5000)), "") << "a task that heard nothing sends nothing";

    Tracker only_final(7, 0, 1000);
    // The start is the earlier of 1000 and 900, and with no partial before it the end equals that
    // same time.
    EXPECT_EQ(show(only_final.finish("just this", 900)), "final 7-0-0 \"just this\" @900..900;")
        << "a lone final starts at the earlier time and needs no partial before it";

    Tracker open(7, 0, 1000);
    open.partial("half a thought", 1200);
    // The open text is finalised with the time of its last change, 1200, both as start and end,
    // ignoring the finish time 9000.
    EXPECT_EQ(show(open.finish(std::nullopt, 9000)), "final 7-0-0 \"half a thought\" @1200..1200;")
        << "ended at its last change, not when the task gave up";
}

TEST(Tracker, RestartedTranscriptionClosesTheSegmentAndOpensTheNext) {
    Tracker t(7, 1, 0);
    const std::string long_text = "we started with a fairly long sentence here";  // 43 characters
    const std::string longer = long_text + " now";                                  // 47
    t.partial(long_text, 100);
    t.partial(longer, 200);
    // "ok" (2 characters) after 47 is below half and not its beginning, so one call returns two
    // segments: the old one finalised at its last change, 200, then a new partial with the next
    // count, 1.
    EXPECT_EQ(show(t.partial("ok", 300)), "final 7-1-0 \"" + longer + "\" @100..200;partial 7-1-1 \"ok\" @300;");
    EXPECT_EQ(show(t.finish("ok then", 400)), "final 7-1-1 \"ok then\" @300..400;");
}

// A reset needs at least 24 scalar values before, a new text strictly shorter than half of that,
// and a new text that is not the old one's beginning ignoring case; lengths count scalar values,
// not bytes, as the accented rows show.
TEST(Tracker, ResetNeedsALongTextShrinkingToLessThanHalfThatIsNotItsBeginning) {
    struct Case {
        std::string previous, next;
        bool reset;
    };
    const std::string forty_six = "the mitochondria is the powerhouse of the cell";  // 46
    const Case cases[] = {
        {forty_six, "no", true},
        {forty_six, "THE MITOCHONDRIA", false},  // its own first 16 characters, in capitals
        {forty_six, std::string(22, 'x'), true},
        {forty_six, std::string(23, 'x'), false},  // exactly half of 46 is not less than half
        {std::string(23, 'a'), "b", false},            // 23 characters never reset
        {std::string(24, 'a'), "b", true},
        {std::string(24, 'a'), "bbbbbbbbbbbb", false},  // exactly half
        {"ééééééééééééééééééééééééé", "a", true},     // 25 scalar values, 50 bytes
        {"ééééééééééééééééééééééé", "a", false},       // 23 scalar values, 46 bytes
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_reset(c.previous, c.next), c.reset) << "\"" << c.previous << "\" -> \"" << c.next << "\"";
}

// With restarts at 0 through 4000, a sixth at 20000 is refused because 0 is still inside the
// window; at 20001 the one at 0 has aged out, so it is allowed and recorded, which fills the
// window again for 20002.
TEST(Budget, FiveRestartsInAnyTwentySeconds) {
    Budget b;
    for (std::uint64_t t : {0, 1000, 2000, 3000, 4000}) EXPECT_TRUE(b.allow(t)) << t;
    EXPECT_FALSE(b.allow(20000)) << "the sixth within the window";
    EXPECT_FALSE(b.allow(20000)) << "a refusal does not extend the window, and is not recorded";
    EXPECT_TRUE(b.allow(20001)) << "20.001 s after the first";
    EXPECT_FALSE(b.allow(20002));
    EXPECT_FALSE(b.allow(500)) << "a clock that went back counts as no time passed";
}

// A usable tag goes first, then whichever of en-AU and en-US it is not; tags in other case, with
// an underscore, a trailing dash, three parts or a single letter fall back to the plain default
// order.
TEST(Records, CandidateLocales) {
    struct Case {
        std::optional<std::string> tag;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, {"en-AU", "en-US"}},
        {"en-US", {"en-US", "en-AU"}},
        {"fr", {"fr", "en-AU", "en-US"}},
        {"yue-HK", {"yue-HK", "en-AU", "en-US"}},
        {"EN-us", {"en-AU", "en-US"}},
        {"en-au", {"en-AU", "en-US"}},
        {"en-", {"en-AU", "en-US"}},
        {"en_AU", {"en-AU", "en-US"}},
        {"", {"en-AU", "en-US"}},
        {"zh-Hant-TW", {"en-AU", "en-US"}},
        {"en-AU-x", {"en-AU", "en-US"}},
        {"e", {"en-AU", "en-US"}},
    };
    for (const Case& c : cases) EXPECT_EQ(candidate_locales(c.tag), c.expected) << c.tag.value_or("(none)");
}

// A partial omits endedAt, a final includes it, and the dumped Started text shows session written
// before locale.
TEST(Records, MessagesHaveTheirShapes) {
    const Json partial = segment_event(Segment{"1-0-0", "hi", false, 5, std::nullopt});
    EXPECT_FALSE(partial.contains("endedAt")) << "left out, not null";
    EXPECT_EQ(partial, (Json{{"kind", "segment"}, {"id", "1-0-0"}, {"text", "hi"}, {"final", false}, {"startedAt", 5}}));
    const Json final = segment_event(Segment{"1-0-0", "hi", true, 5, 9});
    EXPECT_EQ(final["endedAt"], 9);
    EXPECT_EQ(error_event(SpeechError::audio_engine), (Json{{"kind", "error"}, {"error", "audio_engine"}}));
    EXPECT_EQ(ended_event(), (Json{{"kind", "ended"}}));
    EXPECT_EQ(to_json(Started{42, "en-US"}).dump(), R"({"session":42,"locale":"en-US"})");
}
