// The three dictation commands through the real dispatcher, with a main
// thread of their own, the task runtime, the real watchdog and a scripted recogniser.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "commands/dispatcher.hpp"
#include "core/main_thread.hpp"
#include "platform/fake/speech_fake.hpp"
#include "speech/speech.hpp"
#include "support/recording.hpp"

using namespace tessel;
using namespace std::chrono_literals;

namespace {

// A main thread that runs what is posted to it, like the GTK loop.
class MainLoop {
public:
    // The poster is installed from inside the new thread, and the constructor waits on ready. This
    // ensures main_thread::install has run before any test posts work.
    MainLoop() {
        std::promise<void> ready;
        m_thread = std::thread([&] {
            main_thread::install([this](std::function<void()> fn) {
                {
                    std::lock_guard lock(m_mutex);
                    m_queue.push_back(std::move(fn));
                }
                m_cv.notify_one();
            });
            ready.set_value();
            run();
        });
        ready.get_future().wait();
    }
    // Work still queued when m_quit is set is dropped unrun. The poster is removed only after the
    // thread has joined.
    ~MainLoop() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_one();
        m_thread.join();
        main_thread::install(nullptr);
    }
    // Runs a check on the main thread, where the session lives.
    template <class F>
    auto on_main(F f) {
        using R = std::invoke_result_t<F>;
        // Wraps f as a call that answers through done on the main thread. The returned result is
        // unwrapped with value().
        return main_thread::call<R>([f = std::move(f)](std::function<void(R)> done) { done(f()); }).value();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return m_quit || !m_queue.empty(); });
                // m_quit is checked before the queue, so quitting wins over pending work.
                if (m_quit) return;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Called outside the lock, so fn may post further work without deadlocking.
            fn();
        }
    }
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    bool m_quit = false;
};

class SpeechCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers one en-US recogniser and hands these services to the speech module before any
        // command is dispatched.
        services->add(us);
        speech::use_services(services);
    }
    void TearDown() override { speech::use_services(nullptr); }

    std::shared_ptr<RecordingReply> call(const std::string& name, Json args) {
        auto reply = std::make_shared<RecordingReply>();
        bridge::Invocation inv;
        inv.name = name;
        inv.args = std::move(args);
        inv.label = "pim-popover";
        // Whatever channel id the page names, 3 or 4, every message lands in the one recording
        // channel.
        inv.open_channel = [ch = channel](std::uint64_t) -> std::shared_ptr<bridge::Channel> { return ch; };
        commands::dispatch(std::move(inv), reply);
        EXPECT_TRUE(reply->wait()) << name;
        return reply;
    }
    // Waits (bounded) until the channel holds a message of this kind.
    bool heard(const std::string& kind, std::chrono::milliseconds limit = 5s) {
        // Polls every 10 ms until the deadline, returning true as soon as a message of the given
        // kind appears.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Json& m : channel->sent())
                if (m.value("kind", "") == kind) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Declared first, so the main thread is running before the other members are built and is
    // destroyed after them.
    MainLoop loop;
    std::shared_ptr<platform::fake::FakeSpeechServices> services = std::make_shared<platform::fake::FakeSpeechServices>();
    std::shared_ptr<platform::fake::FakeRecognizer> us = std::make_shared<platform::fake::FakeRecognizer>("en-US");
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
};

}  // namespace

TEST_F(SpeechCommands, StartStreamsSegmentsAndStopTurnsTheMicrophoneOffBeforeItResolves) {
    // A null locale still opens, and the reply names en-US, the only recogniser registered.
    auto started = call("speech_start", Json{{"locale", nullptr}, {"onEvent", {{"__channel", 3}}}});
    ASSERT_EQ(started->how(), RecordingReply::How::value) << started->error();
    EXPECT_EQ(started->value()["locale"], "en-US");
    const std::uint64_t session = started->value()["session"].get<std::uint64_t>();
    EXPECT_GT(session, 0u);

    us->task(0)->partial("hello");
    ASSERT_TRUE(heard("segment"));
    // Segment ids read session-task-sequence, so the first partial of task 0 is "<session>-0-0".
    EXPECT_EQ(channel->sent().at(0)["id"], std::to_string(session) + "-0-0");

    auto stopped = call("speech_stop", Json{{"session", session}});
    ASSERT_EQ(stopped->how(), RecordingReply::How::value);
    EXPECT_TRUE(stopped->value().is_null());
    EXPECT_FALSE(services->audio->running) << "the microphone is off once speech_stop resolved";

    // The task's final result never comes: the watchdog ends the session 1.5 s after the stop.
    ASSERT_TRUE(heard("ended"));
    const auto sent = channel->sent();
    ASSERT_GE(sent.size(), 3u);
    // The message before "ended" is the final built from the last partial, "hello".
    EXPECT_EQ(sent[sent.size() - 2]["final"], true);
    EXPECT_EQ(sent[sent.size() - 2]["text"], "hello");
    EXPECT_FALSE(loop.on_main([] { return speech::dictation()->running(); }));
}

TEST_F(SpeechCommands, StopForNoSessionResolvesNull) {
    // An unknown session id resolves null rather than rejecting.
    auto stopped = call("speech_stop", Json{{"session", 42}});
    ASSERT_EQ(stopped->how(), RecordingReply::How::value);
    EXPECT_TRUE(stopped->value().is_null());
}

TEST_F(SpeechCommands, StartRejectsWithACode) {
    // A microphone that will not start is reported to the page as the code "audio_engine".
    services->audio->start_failure = "no microphone";
    auto started = call("speech_start", Json{{"locale", "en-US"}, {"onEvent", {{"__channel", 3}}}});
    ASSERT_EQ(started->how(), RecordingReply::How::error);
    EXPECT_EQ(started->error(), "audio_engine");
}

TEST_F(SpeechCommands, ARefusedStartLeavesTheRunningSessionAlone) {
    auto first = call("speech_start", Json{{"locale", nullptr}, {"onEvent", {{"__channel", 3}}}});
    ASSERT_EQ(first->how(), RecordingReply::How::value);
    services->microphone = platform::Authorization::denied;
    // Permission is checked before the running session is touched. The first session stays running
    // and its channel gets no interrupted or ended message.
    auto second = call("speech_start", Json{{"locale", nullptr}, {"onEvent", {{"__channel", 4}}}});
    ASSERT_EQ(second->how(), RecordingReply::How::error);
    EXPECT_EQ(second->error(), "permission_denied");
    EXPECT_TRUE(loop.on_main([] { return speech::dictation()->running(); }));
    EXPECT_TRUE(channel->sent().empty());
}

TEST_F(SpeechCommands, AvailabilityAnswersAName) {
    auto available = call("speech_availability", Json::object());
    EXPECT_EQ(available->value(), "available");
    // Services without any recogniser answer "on_device_unavailable".
    speech::use_services(std::make_shared<platform::fake::FakeSpeechServices>());
    auto none = call("speech_availability", Json::object());
    EXPECT_EQ(none->value(), "on_device_unavailable");
}
