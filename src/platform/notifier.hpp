#pragma once
// The desktop's notification service: shows one notification with a title and
// a body. Called on the main thread only.
#include <memory>
#include <string>

#include "core/result.hpp"

namespace tessel::platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    // An error carries the service's own reason when it refused or could not be reached.
    virtual Result<void> post(const std::string& title, const std::string& body) = 0;
};

// The notifier of this desktop (on Linux the freedesktop notification service).
std::shared_ptr<Notifier> desktop_notifier();

}  // namespace tessel::platform
