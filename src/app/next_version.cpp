// The version of the test build "tessel-next": one minor version past the
// release, so end-to-end runs can update the released program into it.
#include "manifest/config.hpp"
#include "manifest/version.hpp"

namespace tessel::manifest {

std::string version_text() {
    auto v = parse_semver(RELEASE_VERSION);
    if (!v) return std::string(RELEASE_VERSION);
    return std::to_string(v->major) + "." + std::to_string(v->minor + 1) + ".0";
}

}  // namespace tessel::manifest
