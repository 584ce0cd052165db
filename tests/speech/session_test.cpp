// Traces of whole sessions with the scripted recogniser and a clock moved by hand.
#include <gtest/gtest.h>

#include "speech/harness.hpp"

using namespace tessel;
using namespace tessel::speech;
using speech_test::Rig;
using Strings = std::vector<std::string>;
using platform::RecognitionFailure;

namespace {

// Returns 0 after recording a failure when the session did not open, so later steps still run.
std::uint64_t open_ok(Rig& rig, std::shared_ptr<bridge::Channel> ch) {
    auto opened = rig.open(std::move(ch));
    EXPECT_TRUE(opened.has_value());
    return opened ? opened->session : 0;
}

}  // namespace

TEST(DictationSession, FinalOnTheNewestTaskStartsTheNextTaskWithoutAGap) {
    Rig rig;
    const std::uint64_t id = open_ok(rig, rig.channel("a"));
    EXPECT_EQ(id, rig.now) << "the session id is the opening time";
    rig.now += 100;
    rig.partial(0, "hello");
    rig.now += 200;
    rig.partial(0, "hello world");
    rig.now += 100;
    // Differs from the last partial only by surrounding spaces, so nothing is sent: the trace
    // holds just two partials.
    rig.partial(0, " hello world ");
    rig.now += 300;
    // The final spans the segment's first partial at 100 to the final itself at 100+200+100+300 =
    // 700. It also starts task 1 at once.
    rig.final_text(0, "hello world");
    ASSERT_EQ(rig.us->task_count(), 2u);
    rig.now += 100;
    rig.partial(1, "again");
    EXPECT_EQ(rig.trace("a", id), (Strings{
                                      "partial S-0-0 \"hello\" @100",
                                      "partial S-0-0 \"hello world\" @100",
                                      "final S-0-0 \"hello world\" @100..700",
                                      "partial S-1-0 \"again\" @800",
                                  }));
    EXPECT_TRUE(rig.dictation->running());
}

TEST(DictationSession, APauseAfterTextRotatesAndTheOldFinalArrivesAfterNewPartials) {
    Rig rig;
    const std::uint64_t id = open_ok(rig, rig.channel("a"));
    rig.now += 100;
    rig.partial(0, "first words");
    // The last text arrived at 100, so the clock is at 2099 and only 1999 ms have been quiet. At
    // 2100 the quiet reaches 2000 ms and the task rotates.
    rig.tick_at(1999);
    EXPECT_EQ(rig.us->task_count(), 1u) << "1.999 s of quiet is not yet a pause";
    rig.tick_at(1);
    ASSERT_EQ(rig.us->task_count(), 2u);
    EXPECT_TRUE(rig.task(0)->request().ended()) << "the old task is told that no more audio comes";
    rig.services->speak(160);
    EXPECT_EQ(rig.task(1)->request().samples(), 160u) << "the microphone feeds the new request";
    EXPECT_EQ(rig.task(0)->request().samples(), 0u);
    rig.now += 50;
    rig.partial(1, "second");
    rig.now += 50;
    // The old task's final is sent after the new task's partial at 2150: messages follow arrival
    // order, not task order. Its range ends at 2200.
    rig.final_text(0, "first words here");
    EXPECT_EQ(rig.us->task_count(), 2u) << "an older task finishing starts nothing";
    EXPECT_EQ(rig.trace("a", id), (Strings{
                                      "partial S-0-0 \"first words\" @100",
                                      "partial S-1-0 \"second\" @2150",
                                      "final S-0-0 \"first words here\" @100..2200",
                                  }));
}

TEST(DictationSession, ATaskToldToStopThatNeverAnswersIsFinishedThreeSecondsLater) {
    Rig rig;
    const std::uint64_t id = open_ok(rig, rig.channel("a"));
    rig.now += 100;
    rig.partial(0, "left hanging");
    // Text came at 100, so two quiet seconds later the clock is at 2100 and the task is told to
    // stop.
    rig.tick_at(2000);  // rotation at 2100
    rig.tick_at(2999);
    EXPECT_EQ(rig.trace("a", id).size(), 1u);
    // 3000 ms after the stop request, at 5100, the task is cancelled. A final is made from its
    // last partial, ranging 100..100.
    rig.tick_at(1);
    EXPECT_EQ(rig.trace("a", id), (Strings{"partial S-0-0 \"left hanging\" @100", "final S-0-0 \"left hanging\" @100..100"}));
    EXPECT_TRUE(rig.task(0)->cancelled());
    // A late final result for task 0 of this session.
    rig.dictation->on_outcome({std::string("too late"), true, std::nullopt, id, 0});
    rig.drain();
    EXPECT_EQ(rig.trace("a", id).size(), 2u) << "a result for a task already let go is ignored";
}

// A partial every second keeps the quiet under two seconds, so only the 55 s age limit rotates the
// task.
TEST(DictationSession, ATaskIsRotatedAtFiftyFiveSecondsEvenMidSentence) {
    Rig rig;
    open_ok(rig, rig.channel("a"));
    std::string text;
    for (int second = 1; second <= 55; ++second) {
        rig.now += 1000;
        text += " word";
        rig.partial(rig.us->task_count() - 1, text);
        // A zero advance runs the watchdog step without moving the clock.
        rig.tick_at(0);
        EXPECT_EQ(rig.us->task_count(), second < 55 ? 1u : 2u) << "at " << second << " s";
    }
    EXPECT_TRUE(rig.task(0)->request().ended());
}

TEST(DictationSession, AQuietTaskIsRotatedWithoutSendingAnything) {
    Rig rig;
    const std::uint64_t id = open_ok(rig, rig.channel("a"));
    // A task that has heard nothing is cancelled rather than ended, and the session then holds
    // only the new task.
    rig.tick_at(55000);
    ASSERT_EQ(rig.us->task_count(), 2u);
    EXPECT_TRUE(rig.task(0)->cancelled()) << "without text there is no final result to wait for";
    EXPECT_TRUE(rig.trace("a", id).empty());
    EXPECT_EQ(rig.dictation->task_count(), 1u);
}

TEST(DictationSession, StopWaitsForTheFinalResultOfATaskThatHoldsText) {
    Rig rig;
    const std::uint64_t id = open_ok(rig, rig.channel("a"));
    rig.now += 100;
    rig.partial(0, "take this down");
    bool done = false;
    // The stop's completion runs at once, before the final arrives; the session lives on until
    // that final.
    rig.dictation->stop(id, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(rig.services->audio->running) << "the microphone is off once the stop ran";
    EXPECT_TRUE(rig.task(0)->request().ended());
    rig.services->speak(320);
    EXPECT_EQ(rig.task(0)->request().samples(), 0u) << "audio after the stop reaches no request";
    rig.now += 300;
    // The final closes the segment at 400 and is followed by "ended".
    rig.final_text(0, "take this down please");
    EXPECT_EQ(rig.trace("a", id), (Strings{"partial S-0-0 \"take this down\" @100",
                                           "final S-0-0 \"take this down please\" @100..400", "ended"}));
    EXPECT_FALSE(rig.dictation->running());
    EXPECT_EQ(rig.us->task_count(), 1u) << "a stopping session starts no task";
}

TEST(DictationSession, StopWithoutTextEndsAtOnce) {
    Rig rig;
    const std::uint64_t id = open_ok(rig, rig.channel("a"));
    // With no open text there is nothing to wait for, so "ended" is the only message.
    rig.dictation->stop(id);
    EXPECT_EQ(rig.trace("a", id), (Strings{"ended"}));
    EXPECT_TRUE(rig.task(0)->cancelled());
    EXPECT_FALSE(rig.dictation->running());
}

TEST(DictationSession, StopWhoseFinalNeverComesEndsAfterOnePointFiveSeconds) {
    Rig rig;
    const std::uint64_t id = open_ok(rig, rig.channel("a"));
    rig.now += 100;
    rig.partial(0, "and so");
    rig.dictation->stop(id);
    // The stop happened at 100, so 1499 ms later the session still waits. At 1500 it makes a final
    // from the last partial and ends.
    rig.tick_at(1499);
    EXPECT_TRUE(rig.dictation->running());
    rig.tick_at(1);
    EXPECT_EQ(rig.trace("a", id), (Strings{"partial S-0-0 \"and so\" @100", "final S-0-0 \"and so\" @100..100", "ended"}));
    EXPECT_FALSE(rig.dictation->running());
}

TEST(DictationSession, StopForAnotherIdChangesNothing) {
    Rig rig;
    const std::uint64_t id = open_ok(rig, rig.channel("a"));
    bool done = false;
    // A stop naming another session still calls its completion but leaves the microphone and the
    // session running.
    rig.dictation->stop(id + 1, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(rig.dictation->running());
    EXPECT_TRUE(rig.services->audio->running);
}

TEST(DictationSession, AStopThatFindsTheSessionBusyRunsRightAfterInsteadOfBeingDropped) {
    Rig rig;
    auto ch = rig.channel("a");
    const std::uint64_t id = open_ok(rig, ch);
    int stops = 0;
    // The first message is sent while the session handles a result: a stop
    // arriving then finds the session in use.
    ch->on_send = [&](const Json&) {
        // Only the first send issues a stop; stops is still 0 then because the stop's completion
        // has not run yet.
        if (ch->on_send && stops == 0) rig.dictation->stop(id, [&] { ++stops; });
    };
    rig.task(0)->partial("busy now");
    // Only the queued result is run, by hand. The stop it triggers is posted behind it, so the
    // microphone stays on until drain runs that stop.
    auto result = std::move(rig.main_queue.front());
    rig.main_queue.pop_front();
    result();  // the result alone: the stop it meets is queued behind it
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(rig.services->audio->running);
    rig.drain();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(rig.services->audio->running) << "the stop ran once the session was free";
    EXPECT_TRUE(rig.task(0)->request().ended());
}

TEST(DictationSession, ANewSessionEndsTheRunningOneOnItsOwnChannelFirst) {
    Rig rig;
    const std::uint64_t first = open_ok(rig, rig.channel("a"));
    rig.now += 100;
    rig.partial(0, "old words");
    rig.now += 100;
    // Opening again first sends the old channel "interrupted", a final built from its open text,
    // then "ended".
    const std::uint64_t second = open_ok(rig, rig.channel("b"));
    EXPECT_GT(second, first);
    EXPECT_TRUE(rig.task(0)->cancelled());
    rig.now += 100;
    rig.partial(1, "new words");
    // A late partial from the old task is dropped. The new channel's id prefix is the second
    // session, shown raw because the trace is relative to the first; its time is 100+100+100 =
    // 300.
    rig.partial(0, "old session speaking late");
    EXPECT_EQ(rig.trace_all(first), (Strings{
                                        "a: partial S-0-0 \"old words\" @100",
                                        "a: error interrupted",
                                        "a: final S-0-0 \"old words\" @100..100",
                                        "a: ended",
                                        "b: partial " + std::to_string(second) + "-0-0 \"new words\" @300",
                                    }));
    EXPECT_EQ(rig.dictation->session_id(), second);
}

TEST(DictationSession, ANewSessionThatFailsToOpenStillEndsTheOldOne) {
    Rig rig;
    const std::uint64_t first = open_ok(rig, rig.channel("a"));
    rig.services->audio->start_failure = "no input";
    // The old session ends before the new one tries the microphone, so a failed open leaves
    // nothing running. There was no text, so no final is sent.
    auto second = rig.open(rig.channel("b"));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), SpeechError::audio_engine);
    EXPECT_EQ(rig.trace_all(first), (Strings{"a: error interrupted", "a: ended"}));
    EXPECT_FALSE(rig.dictation->running());
}

TEST(DictationSession, ABrokenChannelEndsTheSessionAtTheNextTick) {
    Rig rig;
    auto ch = rig.channel("a");
    const std::uint64_t id = open_ok(rig, ch);
    rig.dictation->spawn_watchdog(id);
    ch->break_it();
    // The send to the broken channel fails, but the session carries on until the watchdog looks.
    rig.partial(0, "nobody is listening");
    EXPECT_TRUE(rig.dictation->running()) << "a failed send only marks the channel";
    EXPECT_TRUE(rig.services->audio->running);
    rig.tick_at(250);
    EXPECT_FALSE(rig.dictation->running());
    EXPECT_FALSE(rig.services->audio->running) << "the microphone is freed";
    // The watchdog sees the session is over and stops ticking.
    ASSERT_EQ(rig.timers.size(), 1u);
    auto fire = std::move(rig.timers.back().second);
    rig.timers.clear();
    // Firing the watchdog after the session has ended posts nothing and schedules no further
    // timer.
    fire();
    rig.drain();
    EXPECT_TRUE(rig.timers.empty());
}

TEST(DictationSession, AnInputThatStopsByItselfEndsTheSessionAsInterrupted) {
    Rig rig;
    const std::uint64_t id = open_ok(rig, rig.channel("a"));
    rig.now += 100;
    rig.partial(0, "mid");
    // The input stops behind the dictation's back; the next tick notices it. Unlike hard errors,
    // "interrupted" comes before the final here.
    rig.services->audio->running = false;
    rig.tick_at(250);
    EXPECT_EQ(rig.trace("a", id), (Strings{"partial S-0-0 \"mid\" @100", "error interrupted", "final S-0-0 \"mid\" @100..100", "ended"}));
}

TEST(DictationSession, PassingErrorsRestartWithoutLimit) {
    Rig rig;
    const std::uint64_t id = open_ok(rig, rig.channel("a"));
    // Each retryable error starts the next task. 2000 errors yield 2001 tasks, with no error sent
    // to the page.
    for (int i = 0; i < 2000; ++i) rig.error(rig.us->task_count() - 1, RecognitionFailure::retry);
    EXPECT_TRUE(rig.dictation->running());
    EXPECT_EQ(rig.us->task_count(), 2001u);
    EXPECT_TRUE(rig.trace("a", id).empty());
}

TEST(DictationSession, UnexplainedErrorsRestartFiveTimesInTwentySecondsThenEnd) {
    struct Case {
        bool heard;
        std::string code;
    };
    // With nothing heard the code sent is on_device_unavailable, after text it is unknown.
    for (const Case& c : {Case{false, "on_device_unavailable"}, Case{true, "unknown"}}) {
        Rig rig;
        const std::uint64_t id = open_ok(rig, rig.channel("a"));
        if (c.heard) {
            rig.partial(0, "something");
            rig.final_text(0, "something");
        }
        const std::size_t before = rig.us->task_count();
        for (int i = 0; i < 5; ++i) {
            rig.now += 1000;
            // Five errors at 1, 2, 3, 4 and 5 s each restart; the sixth at 6 s is still inside 20
            // s and ends the session.
            rig.error(rig.us->task_count() - 1, RecognitionFailure::other);
        }
        EXPECT_EQ(rig.us->task_count(), before + 5);
        rig.now += 1000;
        rig.error(rig.us->task_count() - 1, RecognitionFailure::other);
        EXPECT_FALSE(rig.dictation->running()) << c.code;
        auto trace = rig.trace("a", id);
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[trace.size() - 2], "error " + c.code);
        EXPECT_EQ(trace.back(), "ended");
    }
}

TEST(DictationSession, AnUnexplainedErrorJustOutsideTheWindowRestartsAgain) {
    Rig rig;
    open_ok(rig, rig.channel("a"));
    const std::uint64_t first = rig.now;
    for (int i = 0; i < 5; ++i) {
        rig.now = first + 1000 * i;
        rig.error(rig.us->task_count() - 1, RecognitionFailure::other);
    }
    // The first error is now 20001 ms old and has left the window, so four remain and the sixth
    // restarts. That makes 7 tasks: the opening one plus six restarts.
    rig.now = first + 20001;
    rig.error(rig.us->task_count() - 1, RecognitionFailure::other);
    EXPECT_TRUE(rig.dictation->running());
    EXPECT_EQ(rig.us->task_count(), 7u);
}

TEST(DictationSession, HardErrorsEndTheSessionWithTheirCodeAfterTheOpenText) {
    struct Case {
        RecognitionFailure failure;
        std::string code;
    };
    for (const Case& c : {Case{RecognitionFailure::on_device_unavailable, "on_device_unavailable"},
                          Case{RecognitionFailure::audio, "audio_engine"}}) {
        Rig rig;
        const std::uint64_t id = open_ok(rig, rig.channel("a"));
        rig.now += 100;
        rig.partial(0, "half");
        rig.now += 100;
        rig.error(0, c.failure);
        // A hard error first turns the open text into a final, then sends its code, then "ended".
        // An audio failure is reported as audio_engine.
        EXPECT_EQ(rig.trace("a", id),
                  (Strings{"partial S-0-0 \"half\" @100", "final S-0-0 \"half\" @100..100", "error " + c.code, "ended"}));
        EXPECT_FALSE(rig.services->audio->running);
    }
}

TEST(DictationSession, OpeningFailsWithTheRightCode) {
    struct Case {
        std::string name;
        std::function<void(Rig&)> arrange;
        SpeechError expected;
        Strings asked;
    };
    const Case cases[] = {
        {"no recogniser", [](Rig& r) { r.services = std::make_shared<platform::fake::FakeSpeechServices>(); },
         SpeechError::on_device_unavailable, {"en-AU", "en-US"}},
        {"first found is unavailable",
         [](Rig& r) { r.services->add(std::make_shared<platform::fake::FakeRecognizer>("en-AU", false)); },
         SpeechError::on_device_unavailable, {"en-AU"}},
        {"no sample rate", [](Rig& r) { r.services->audio->format = {0, 1}; }, SpeechError::audio_engine, {"en-AU", "en-US"}},
        {"no channels", [](Rig& r) { r.services->audio->format = {16000, 0}; }, SpeechError::audio_engine, {"en-AU", "en-US"}},
        {"input will not start", [](Rig& r) { r.services->audio->start_failure = "busy"; }, SpeechError::audio_engine,
         {"en-AU", "en-US"}},
    };
    for (const Case& c : cases) {
        Rig rig;
        c.arrange(rig);
        // The dictation is rebuilt after arrange because an arrangement may replace the services.
        // Timers are discarded, since no watchdog is needed.
        rig.dictation = std::make_shared<Dictation>(
            rig.services, [&] { return rig.now; },
            [&](std::function<void()> fn) {
                rig.main_queue.push_back(std::move(fn));
                return true;
            },
            [](auto, auto) {});
        auto opened = rig.open(rig.channel("a"));
        ASSERT_FALSE(opened.has_value()) << c.name;
        EXPECT_EQ(opened.error(), c.expected) << c.name;
        // Candidates are tried in order. The first locale with a recogniser is taken even when
        // that recogniser is unavailable, so en-US is never asked.
        EXPECT_EQ(rig.services->asked(), c.asked) << c.name;
        EXPECT_FALSE(rig.dictation->running()) << c.name;
        // A failed open must not leave a tap on the audio input.
        EXPECT_FALSE(rig.services->audio->tapped) << c.name << ": no tap stays installed";
    }
}

TEST(DictationSession, TheLocaleThatOpenedIsReported) {
    Rig rig;
    // Only en-US has a recogniser here, so it is the locale reported even though two candidates
    // come first.
    auto opened = rig.open(rig.channel("a"), {"fr", "en-AU", "en-US"});
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->locale, "en-US");
}

TEST(DictationSession, SessionIdsKeepGrowingWhenTheClockStepsBack) {
    Rig rig;
    const std::uint64_t first = open_ok(rig, rig.channel("a"));
    // The clock moves back a minute, yet the next id is still larger than the one before.
    rig.now -= 60000;
    const std::uint64_t second = open_ok(rig, rig.channel("b"));
    EXPECT_GT(second, first);
    rig.now -= 60000;
    const std::uint64_t third = open_ok(rig, rig.channel("c"));
    EXPECT_GT(third, second);
    // The old session's id no longer reaches the new one.
    rig.dictation->stop(first);
    EXPECT_TRUE(rig.dictation->running());
}

TEST(DictationSession, StaleResultsAreIgnored) {
    Rig rig;
    const std::uint64_t first = open_ok(rig, rig.channel("a"));
    rig.now += 10;
    const std::uint64_t second = open_ok(rig, rig.channel("b"));
    rig.log->lines.clear();
    // One outcome comes from a session that is no longer current and one names task index 5, which
    // does not exist; neither may reach a channel.
    rig.dictation->on_outcome({std::string("from the old session"), false, std::nullopt, first, 0});
    rig.dictation->on_outcome({std::string("no such task"), false, std::nullopt, second, 5});
    rig.drain();
    EXPECT_TRUE(rig.log->lines.empty());
}

TEST(DictationWatchdog, TicksEveryQuarterSecondUntilTheSessionEnds) {
    Rig rig;
    const std::uint64_t id = open_ok(rig, rig.channel("a"));
    // A watchdog for an id other than the current session is not started.
    rig.dictation->spawn_watchdog(id + 1);
    EXPECT_TRUE(rig.timers.empty()) << "only the newest session gets a watchdog";
    rig.dictation->spawn_watchdog(id);
    ASSERT_EQ(rig.timers.size(), 1u);
    EXPECT_EQ(rig.timers[0].first, std::chrono::milliseconds(250));
    rig.now += 100;
    rig.partial(0, "tick tock");
    // Eight firings: two seconds of quiet after the text rotates the task.
    for (int i = 0; i < 8; ++i) {
        auto fire = std::move(rig.timers.back().second);
        rig.timers.clear();
        rig.now += 250;
        fire();
        EXPECT_EQ(rig.main_queue.size(), 1u) << "one tick posted per firing";
        rig.drain();
        ASSERT_EQ(rig.timers.size(), 1u);
    }
    EXPECT_EQ(rig.us->task_count(), 2u);
    rig.dictation->stop(id);
    // 1500 ms after the stop, the next tick ends the session, since no final came.
    rig.now += 1500;
    auto fire = std::move(rig.timers.back().second);
    rig.timers.clear();
    fire();
    rig.drain();
    EXPECT_FALSE(rig.dictation->running()) << "the tick ended the stopped session";
    ASSERT_EQ(rig.timers.size(), 1u);
    fire = std::move(rig.timers.back().second);
    rig.timers.clear();
    // No drain follows: the firing itself finds the session over and does not reschedule.
    fire();
    EXPECT_TRUE(rig.timers.empty()) << "the loop ends once the alive flag is down";
}

TEST(DictationGrants, AskOnlyWhereNothingWasAskedYet) {
    using A = platform::Authorization;
    struct Case {
        A speech, microphone;
        std::optional<A> speech_answer;
        std::optional<bool> microphone_answer;
        bool granted;
        int speech_prompts, microphone_prompts;
    };
    // Columns: current speech and microphone states, the prompt answers, whether grants hold, and
    // how many prompts each asked. Only not_determined prompts; denied or restricted fail without
    // asking, and a missing answer counts as refusal.
    const Case cases[] = {
        {A::authorized, A::authorized, A::authorized, true, true, 0, 0},
        {A::not_determined, A::authorized, A::authorized, true, true, 1, 0},
        {A::not_determined, A::authorized, std::nullopt, true, false, 1, 0},  // the prompt went unanswered
        {A::not_determined, A::authorized, A::denied, true, false, 1, 0},
        {A::denied, A::authorized, A::authorized, true, false, 0, 0},
        {A::restricted, A::authorized, A::authorized, true, false, 0, 0},
        {A::authorized, A::denied, A::authorized, true, false, 0, 0},
        {A::authorized, A::restricted, A::authorized, true, false, 0, 0},
        {A::authorized, A::not_determined, A::authorized, true, true, 0, 1},
        {A::authorized, A::not_determined, A::authorized, false, false, 0, 1},
        {A::authorized, A::not_determined, A::authorized, std::nullopt, false, 0, 1},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.services->speech = c.speech;
        rig.services->microphone = c.microphone;
        rig.services->speech_answer = c.speech_answer;
        rig.services->microphone_answer = c.microphone_answer;
        auto granted = rig.dictation->ensure_grants();
        // The row index is the element's offset in the array, used to name the failing row.
        const auto row = &c - cases;
        EXPECT_EQ(granted.has_value(), c.granted) << "row " << row;
        if (!granted) {
            EXPECT_EQ(granted.error(), SpeechError::permission_denied) << "row " << row;
        }
        EXPECT_EQ(rig.services->speech_prompts, c.speech_prompts) << "row " << row;
        EXPECT_EQ(rig.services->microphone_prompts, c.microphone_prompts) << "row " << row;
    }
}

TEST(DictationAvailability, FirstMatchingRowWins) {
    using A = platform::Authorization;
    struct Case {
        A microphone, speech;
        bool on_device;
        Availability expected;
    };
    // Restricted anywhere outranks denied (first row). A missing on-device recogniser outranks an
    // undetermined permission (fifth row). Only with both authorized and a recogniser is it
    // available.
    const Case cases[] = {
        {A::restricted, A::denied, true, Availability::restricted},
        {A::authorized, A::restricted, true, Availability::restricted},
        {A::denied, A::authorized, true, Availability::permission_denied},
        {A::authorized, A::denied, false, Availability::permission_denied},
        {A::not_determined, A::not_determined, false, Availability::on_device_unavailable},
        {A::authorized, A::authorized, false, Availability::on_device_unavailable},
        {A::not_determined, A::authorized, true, Availability::permission_undetermined},
        {A::authorized, A::authorized, true, Availability::available},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.services->microphone = c.microphone;
        rig.services->speech = c.speech;
        EXPECT_EQ(name(rig.dictation->availability(c.on_device)), name(c.expected)) << "row " << (&c - cases);
    }
    Rig rig;
    EXPECT_TRUE(rig.dictation->has_on_device_recognizer());
    // Services with no recogniser registered report no on-device recogniser.
    auto none = std::make_shared<Dictation>(std::make_shared<platform::fake::FakeSpeechServices>(), [] { return 0; },
                                            [](std::function<void()>) { return true; }, [](auto, auto) {});
    EXPECT_FALSE(none->has_on_device_recognizer());
}

TEST(DictationSession, ShutdownLetsGoOfTheMicrophoneAndTheTasks) {
    Rig rig;
    open_ok(rig, rig.channel("a"));
    // Shutdown ends the session without waiting for a final, cancelling the task and stopping the
    // microphone.
    rig.dictation->shutdown();
    EXPECT_FALSE(rig.dictation->running());
    EXPECT_FALSE(rig.services->audio->running);
    EXPECT_TRUE(rig.task(0)->cancelled());
}
