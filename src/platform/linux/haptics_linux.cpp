#include "platform/haptics.hpp"

namespace tessel::platform {
namespace {

// Linux desktops offer no trackpad feedback; the call succeeds and does nothing.
class SilentHapticPerformer final : public HapticPerformer {
public:
    void perform(HapticFeedback) override {}
};

}  // namespace

std::shared_ptr<HapticPerformer> desktop_haptic_performer() { return std::make_shared<SilentHapticPerformer>(); }

}  // namespace tessel::platform
