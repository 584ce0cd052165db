/*
 * A test Opener that appends every URL it is asked to open to a list, even when the call then
 * fails. While a message is armed, each call fails with it, until fail_with(std::nullopt) clears
 * it. opened() returns a copy taken under the mutex.
 */
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.hpp"

namespace tessel::platform::fake {

// Records every address it is asked to open; can be told to fail.
class Opener final : public platform::Opener {
public:
    Result<void> open_url(const std::string& url) override {
        std::lock_guard lock(m_mutex);
        m_opened.push_back(url);
        if (m_failure) return fail(*m_failure);
        return {};
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }
    void fail_with(std::optional<std::string> message) {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(message);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
    std::optional<std::string> m_failure;
};

}  // namespace tessel::platform::fake
