#pragma once
// Hands an address or a file to the desktop's default application.
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tessel::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Opens a web or mail address in the default browser or mail program.
    virtual Result<void> open_url(const std::string& url) = 0;
};

// The desktop's opener (xdg-open on Linux).
Opener& system_opener();

}  // namespace tessel::platform
