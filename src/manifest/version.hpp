#pragma once
#include <string_view>

namespace tessel::manifest {

// The version this program is released as.
inline constexpr std::string_view RELEASE_VERSION = "0.6.0";

}  // namespace tessel::manifest
