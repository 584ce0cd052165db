#pragma once
#include <deque>
#include <mutex>
#include <vector>

#include "platform/confirm.hpp"

namespace tessel::platform::fake {

// Answers from a script (one answer per dialog; "don't allow" once the script
// runs out) and records every dialog it was asked to show.
class FakeConfirmer final : public Confirmer {
public:
    Result<bool> confirm(const Confirmation& confirmation) override {
        std::lock_guard lock(m_mutex);
        m_shown.push_back(confirmation);
        if (m_answers.empty()) return false;
        Result<bool> answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    void answer(bool allow) {
        std::lock_guard lock(m_mutex);
        m_answers.emplace_back(allow);
    }
    void fail_next(std::string message) {
        std::lock_guard lock(m_mutex);
        m_answers.emplace_back(tessel::fail(std::move(message)));
    }
    std::vector<Confirmation> shown() const {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    mutable std::mutex m_mutex;
    std::deque<Result<bool>> m_answers;
    std::vector<Confirmation> m_shown;
};

}  // namespace tessel::platform::fake
