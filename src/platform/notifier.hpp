#pragma once
// The desktop's notification service: shows one notification with a title and
// a body. A post never waits for the service: it is handed over at once and
// the service's answer (or its silence past NOTIFY_LIMIT) arrives later on the
// main loop, through the outcome given when the notifier was made.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace tessel::platform {

// How long a call to the service may go unanswered.
inline constexpr std::chrono::milliseconds NOTIFY_LIMIT{3000};

class Notifier {
public:
    // The service's answer to one post: nothing, or its reason for not showing it.
    using Outcome = std::function<void(const Result<void>&)>;

    virtual ~Notifier() = default;
    // An error only when the post could not even be handed over (no session
    // bus, say); what the service does with it comes to the outcome.
    virtual Result<void> post(const std::string& title, const std::string& body) = 0;
};

// The notifier of this desktop (on Linux the freedesktop notification service).
// Without an outcome, a notification the service did not show is logged.
std::shared_ptr<Notifier> desktop_notifier(Notifier::Outcome outcome = {});

}  // namespace tessel::platform
