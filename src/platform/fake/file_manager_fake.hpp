/*
 * Records the paths of each show_items call in order and returns the outcome last set, "shown"
 * unless answer changed it; the time limit is ignored. One mutex guards both, so a test may change
 * the answer while other threads call show_items.
 */
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_manager.hpp"

namespace tessel::platform::fake {

// Records every request and answers with the outcome it was given.
class FileManager final : public platform::FileManager {
public:
    explicit FileManager(ShowOutcome outcome = ShowOutcome::shown) : m_outcome(outcome) {}
    ShowOutcome show_items(const std::vector<std::string>& paths, std::chrono::milliseconds) override {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(paths);
        return m_outcome;
    }
    std::vector<std::vector<std::string>> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    void answer(ShowOutcome outcome) {
        std::lock_guard lock(m_mutex);
        m_outcome = outcome;
    }

private:
    mutable std::mutex m_mutex;
    ShowOutcome m_outcome;
    std::vector<std::vector<std::string>> m_requests;
};

}  // namespace tessel::platform::fake
