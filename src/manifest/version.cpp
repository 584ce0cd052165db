// The running program's version, in a file of its own so that a test build can
// link a different definition of this one function (src/app/next_version.cpp).
#include "manifest/config.hpp"
#include "manifest/version.hpp"

namespace tessel::manifest {

std::string version_text() { return std::string(RELEASE_VERSION); }

}  // namespace tessel::manifest
