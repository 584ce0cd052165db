#pragma once
// The desktop's haptic feedback performer. The numbers are the performer's own
// pattern numbers; a call returns nothing, so playing feedback cannot fail.
#include <memory>

namespace tessel::platform {

enum class HapticFeedback { generic = 0, alignment = 1, level_change = 2 };

class HapticPerformer {
public:
    virtual ~HapticPerformer() = default;
    // Called on the main thread only; plays the pattern at once.
    virtual void perform(HapticFeedback feedback) = 0;
};

// The performer of this desktop (Linux has no trackpad feedback: it does nothing).
std::shared_ptr<HapticPerformer> desktop_haptic_performer();

}  // namespace tessel::platform
