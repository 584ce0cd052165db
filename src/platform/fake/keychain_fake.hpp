/*
 * An in-memory Keychain for tests. Items live in a map keyed by (service, account), and read,
 * write and remove each count their call under one mutex before checking their armed failure, so a
 * failing call is still counted. The test controls put and stored seed and inspect items without
 * touching the counters. The fail_* controls arm a failure for one kind of operation.
 * during_next_read installs a one-shot hook that the next read runs after releasing the lock, so a
 * test can change the store while a read is in flight.
 */
#pragma once
// An in-memory keychain that counts its calls, can be told to fail, and can run
// a hook in the middle of a read (to interleave other work with a slow lookup).
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/keychain.hpp"

namespace tessel::platform::fake {

class FakeKeychain final : public Keychain {
public:
    // Copies the answer and takes the hook under the lock, then runs the hook unlocked. The hook
    // may therefore call write, put or remove on this fake without deadlocking on the
    // non-recursive mutex.
    KeychainResult<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
        std::optional<std::string> found;
        std::function<void()> hook;
        {
            std::lock_guard lock(m_mutex);
            ++m_reads;
            // An armed read failure returns before the hook is taken, so the hook waits for the
            // next read that gets past this point.
            if (m_fail_reads) return std::unexpected(*m_fail_reads);
            if (auto it = m_items.find(key(service, account)); it != m_items.end()) found = it->second;
            // std::exchange leaves the slot empty, so each hook runs for one read only.
            hook = std::exchange(m_during_next_read, nullptr);
        }
        // The answer was taken before the hook runs, as a slow keychain call would.
        if (hook) hook();
        return found;
    }
    KeychainResult<void> write(std::string_view service, std::string_view account, std::string_view value) override {
        std::lock_guard lock(m_mutex);
        ++m_writes;
        if (m_fail_writes) return std::unexpected(*m_fail_writes);
        // operator[] creates the item or overwrites its value, which gives write its replace
        // behaviour.
        m_items[key(service, account)] = std::string(value);
        return {};
    }
    KeychainResult<void> remove(std::string_view service, std::string_view account) override {
        std::lock_guard lock(m_mutex);
        ++m_removes;
        if (m_fail_removes) return std::unexpected(*m_fail_removes);
        // Erasing a key that is not there does nothing, so removing an absent item still succeeds.
        m_items.erase(key(service, account));
        return {};
    }

    // Test controls.
    void put(std::string_view service, std::string_view account, std::string value) {
        std::lock_guard lock(m_mutex);
        m_items[key(service, account)] = std::move(value);
    }
    std::optional<std::string> stored(std::string_view service, std::string_view account) const {
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(key(service, account));
        return it == m_items.end() ? std::nullopt : std::optional(it->second);
    }
    // The error stays armed for every later call until std::nullopt is passed to clear it.
    void fail_reads(std::optional<KeychainError> e) { std::lock_guard lock(m_mutex); m_fail_reads = std::move(e); }
    void fail_writes(std::optional<KeychainError> e) { std::lock_guard lock(m_mutex); m_fail_writes = std::move(e); }
    void fail_removes(std::optional<KeychainError> e) { std::lock_guard lock(m_mutex); m_fail_removes = std::move(e); }
    void during_next_read(std::function<void()> hook) { std::lock_guard lock(m_mutex); m_during_next_read = std::move(hook); }
    int reads() const { std::lock_guard lock(m_mutex); return m_reads; }
    int writes() const { std::lock_guard lock(m_mutex); return m_writes; }
    int removes() const { std::lock_guard lock(m_mutex); return m_removes; }

private:
    // Owned copies of both parts, so the map compares service first and then account.
    static std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
        return {std::string(service), std::string(account)};
    }
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_items;
    std::optional<KeychainError> m_fail_reads, m_fail_writes, m_fail_removes;
    std::function<void()> m_during_next_read;
    int m_reads = 0, m_writes = 0, m_removes = 0;
};

}  // namespace tessel::platform::fake
