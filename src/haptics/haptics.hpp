#pragma once
// Short tactile responses for the front end's "haptic" command.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/haptics.hpp"

namespace tessel::haptics {

struct Pattern {
    enum Value : std::uint8_t { alignment = 0, level = 1, generic = 2 };
    Value value;

    // Exact, case-sensitive match of "alignment", "level" or "generic".
    static Result<Pattern> parse(std::string_view name);
    // The performer's pattern number for this pattern.
    platform::HapticFeedback feedback() const;
    bool operator==(const Pattern&) const = default;
};

// The name between double quotes, escaped so that every character shows.
std::string quoted(std::string_view name);

// Chooses the performer the posted feedback goes to; start-up installs
// platform::desktop_haptic_performer(). With none installed, nothing plays.
void set_performer(std::shared_ptr<platform::HapticPerformer> performer);

// Body of the command "haptic": parses the pattern and posts the feedback to the
// main thread; answers at once, before the feedback plays.
Result<void> haptic(std::string_view pattern);

}  // namespace tessel::haptics
