#pragma once
// Records every notification posted, in order; can be told to refuse them.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.hpp"

namespace tessel::platform::fake {

struct Posted {
    std::string title;
    std::string body;
    bool operator==(const Posted&) const = default;
};

class FakeNotifier final : public Notifier {
public:
    Result<void> post(const std::string& title, const std::string& body) override {
        std::lock_guard lock(m_mutex);
        m_posted.push_back({title, body});
        if (m_refusal) return fail(*m_refusal);
        return {};
    }
    // The reason every later post fails with; none: posts succeed again.
    void refuse(std::optional<std::string> reason) {
        std::lock_guard lock(m_mutex);
        m_refusal = std::move(reason);
    }
    std::vector<Posted> posted() const {
        std::lock_guard lock(m_mutex);
        return m_posted;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Posted> m_posted;
    std::optional<std::string> m_refusal;
};

}  // namespace tessel::platform::fake
