#include "shell/compositing.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "core/ascii.hpp"

namespace tessel::shell {
namespace {

bool truthy(const std::optional<std::string>& value) {
    if (!value) return false;
    std::string v = ascii::lower(*value);
    return !v.empty() && v != "0" && v != "false" && v != "no" && v != "off";
}

}  // namespace

bool software_gl(const GlFacts& facts) {
    if (truthy(facts.always_software)) return true;
    if (facts.gallium_driver) {
        std::string driver = ascii::lower(*facts.gallium_driver);
        if (driver == "llvmpipe" || driver == "softpipe" || driver == "swrast" || driver == "lavapipe") return true;
    }
    // Hardware GL needs a GPU device; on X11 it also needs the server's direct
    // rendering (a virtual X server has none, and Mesa falls back to llvmpipe).
    if (!facts.has_render_node) return true;
    return facts.x11 && !facts.x11_direct_rendering;
}

bool use_compositing(const GlFacts& facts) {
    if (facts.override_choice) {
        std::string choice = ascii::lower(*facts.override_choice);
        if (choice == "on") return true;
        if (choice == "off") return false;
    }
    return !software_gl(facts);
}

std::string rendering_script(bool compositing) {
    // Read-only and set before the page's first script, so nothing on the page can change the answer.
    return std::string("Object.defineProperty(window,'__tesselRendering',{value:Object.freeze({compositing:") +
           (compositing ? "true" : "false") + "}),enumerable:false,configurable:false,writable:false});";
}

bool render_node_opens() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().rfind("renderD", 0) != 0) continue;
        int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

}  // namespace tessel::shell
