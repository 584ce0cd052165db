/*
 * One mutex guards the list, and played returns a copy, so a test can read it while other threads
 * keep calling perform.
 */
#pragma once
// Records every haptic pattern played, in order.
#include <mutex>
#include <vector>

#include "platform/haptics.hpp"

namespace tessel::platform::fake {

class FakeHapticPerformer final : public HapticPerformer {
public:
    void perform(HapticFeedback feedback) override {
        std::lock_guard lock(m_mutex);
        m_played.push_back(feedback);
    }
    std::vector<HapticFeedback> played() const {
        std::lock_guard lock(m_mutex);
        return m_played;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<HapticFeedback> m_played;
};

}  // namespace tessel::platform::fake
