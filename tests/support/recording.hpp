/*
 * Test doubles for the bridge. RecordingReply keeps only the first of resolve, resolve_bytes or
 * reject, and wakes any thread blocked in wait. RecordingChannel stores each message sent to it.
 * Invoke builds an Invocation whose open_channel logs the requested id and hands out a fresh
 * RecordingChannel. Each object guards its state with its own mutex, so dispatcher threads may
 * settle or send while the test thread reads.
 */
#pragma once
// Recording stand-ins for the shell's reply and channel.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.hpp"

class RecordingReply : public tessel::bridge::Reply {
public:
    enum class How { none, value, bytes, error };

    void resolve(tessel::Json value) override { settle(How::value, [&] { m_value = std::move(value); }); }
    void resolve_bytes(std::vector<std::uint8_t> bytes) override {
        settle(How::bytes, [&] { m_bytes = std::move(bytes); });
    }
    void reject(std::string message) override { settle(How::error, [&] { m_error = std::move(message); }); }

    // Waits (with a generous bound, so a broken dispatcher fails instead of hanging).
    bool wait() {
        std::unique_lock lock(m_mutex);
        // Returns false if thirty seconds pass with no settlement. If the reply was settled before
        // the call, it returns true at once, because the predicate is checked before any waiting.
        return m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_how != How::none; });
    }
    How how() const {
        std::lock_guard lock(m_mutex);
        return m_how;
    }
    // Counts every settle call, including ignored ones, so a reply settled twice shows a count of
    // 2 while how() still reports the first.
    int settlements() const {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    tessel::Json value() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    std::vector<std::uint8_t> bytes() const {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    std::string error() const {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    template <class F>
    void settle(How how, F&& store) {
        {
            std::lock_guard lock(m_mutex);
            ++m_count;
            // Only the first settlement is stored. Later ones bump the count and return without
            // storing or notifying.
            if (m_how != How::none) return;
            m_how = how;
            store();
        }
        // Notifies after the lock is released, so woken waiters don't block on the mutex.
        m_cv.notify_all();
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    How m_how = How::none;
    int m_count = 0;
    tessel::Json m_value;
    std::vector<std::uint8_t> m_bytes;
    std::string m_error;
};

class RecordingChannel : public tessel::bridge::Channel {
public:
    tessel::Result<void> send(const tessel::Json& message) override {
        std::lock_guard lock(m_mutex);
        m_sent.push_back(message);
        return {};
    }
    std::vector<tessel::Json> sent() const {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<tessel::Json> m_sent;
};

// An invocation whose channel opener records the ids it was asked for.
struct Invoke {
    tessel::bridge::Invocation call;
    // Shared with the opener lambda, so the ids stay readable here after the Invocation is copied
    // or moved elsewhere.
    std::shared_ptr<std::vector<std::uint64_t>> opened = std::make_shared<std::vector<std::uint64_t>>();

    Invoke(std::string name, tessel::Json args, std::string label = "main") {
        call.name = std::move(name);
        call.args = std::move(args);
        call.label = std::move(label);
        call.open_channel = [opened = opened](std::uint64_t id) -> std::shared_ptr<tessel::bridge::Channel> {
            opened->push_back(id);
            return std::make_shared<RecordingChannel>();
        };
    }
};
