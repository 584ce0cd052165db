#pragma once
// A dictation driven by hand: a clock that moves when told, a main-thread
// queue drained when told, timers that fire when told, and channels that
// record every message into one shared log so orders across channels show.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "platform/fake/speech_fake.hpp"
#include "speech/dictation.hpp"

namespace speech_test {

using namespace tessel;

struct Log {
    std::vector<std::pair<std::string, Json>> lines;  // channel name, message
};

class LogChannel : public bridge::Channel {
public:
    LogChannel(std::shared_ptr<Log> log, std::string name) : m_log(std::move(log)), m_name(std::move(name)) {}
    Result<void> send(const Json& message) override {
        if (on_send) on_send(message);
        if (m_broken) return fail("The page that was listening has closed.");
        m_log->lines.emplace_back(m_name, message);
        return {};
    }
    void break_it() { m_broken = true; }
    std::function<void(const Json&)> on_send;

private:
    std::shared_ptr<Log> m_log;
    std::string m_name;
    bool m_broken = false;
};

struct Rig {
    std::uint64_t now = 1'700'000'000'000;
    std::deque<std::function<void()>> main_queue;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::shared_ptr<platform::fake::FakeSpeechServices> services = std::make_shared<platform::fake::FakeSpeechServices>();
    std::shared_ptr<platform::fake::FakeRecognizer> us = std::make_shared<platform::fake::FakeRecognizer>("en-US");
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<speech::Dictation> dictation;

    Rig() {
        services->add(us);
        dictation = std::make_shared<speech::Dictation>(
            services, [this] { return now; },
            [this](std::function<void()> fn) {
                main_queue.push_back(std::move(fn));
                return true;
            },
            [this](std::chrono::milliseconds delay, std::function<void()> fn) { timers.emplace_back(delay, std::move(fn)); });
    }

    // Runs what was posted to the main thread, including what that posts.
    void drain() {
        while (!main_queue.empty()) {
            auto fn = std::move(main_queue.front());
            main_queue.pop_front();
            fn();
        }
    }

    std::shared_ptr<LogChannel> channel(const std::string& name) { return std::make_shared<LogChannel>(log, name); }

    speech::Dictation::Opened open(std::shared_ptr<bridge::Channel> ch, std::vector<std::string> candidates = {"en-AU", "en-US"}) {
        std::optional<speech::Dictation::Opened> out;
        dictation->open(std::move(candidates), std::move(ch), [&](speech::Dictation::Opened o) { out = std::move(o); });
        drain();
        return *out;
    }

    // The watchdog's step, with the clock moved first.
    void tick_at(std::uint64_t ms_after_now) {
        now += ms_after_now;
        if (auto id = dictation->session_id()) dictation->tick(*id);
        drain();
    }

    std::shared_ptr<platform::fake::FakeTask> task(std::size_t i) { return us->task(i); }

    // Delivers a recognition result as the recogniser's thread would, then runs the main thread.
    void partial(std::size_t task_index, const std::string& text) {
        task(task_index)->partial(text);
        drain();
    }
    void final_text(std::size_t task_index, const std::string& text) {
        task(task_index)->final_text(text);
        drain();
    }
    void error(std::size_t task_index, platform::RecognitionFailure failure) {
        task(task_index)->error(failure);
        drain();
    }

    // The messages one channel got, in a compact form: "partial 1-0-0 hi", "final ...", "error x", "ended".
    std::vector<std::string> trace(const std::string& name, std::uint64_t base) const {
        std::vector<std::string> out;
        for (const auto& [who, m] : log->lines) {
            if (who != name) continue;
            out.push_back(describe(m, base));
        }
        return out;
    }
    std::vector<std::string> trace_all(std::uint64_t base) const {
        std::vector<std::string> out;
        for (const auto& [who, m] : log->lines) out.push_back(who + ": " + describe(m, base));
        return out;
    }
    static std::string describe(const Json& m, std::uint64_t base) {
        const std::string kind = m.value("kind", "");
        if (kind == "error") return "error " + m.value("error", "");
        if (kind == "ended") return "ended";
        // Ids and times shown relative to the session id, so traces read plainly.
        std::string id = m.value("id", "");
        const std::string prefix = std::to_string(base) + "-";
        if (id.rfind(prefix, 0) == 0) id = "S-" + id.substr(prefix.size());
        std::string out = (m.value("final", false) ? "final " : "partial ") + id + " \"" + m.value("text", "") + "\" @" +
                          std::to_string(m.value("startedAt", std::uint64_t{0}) - base);
        if (m.contains("endedAt")) out += ".." + std::to_string(m["endedAt"].get<std::uint64_t>() - base);
        return out;
    }
};

}  // namespace speech_test
