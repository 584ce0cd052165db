#include "platform/opener.hpp"

#include <cstdlib>
#include <string>

#include "core/process.hpp"

namespace tessel::platform {
namespace {

// xdg-open, or the program named by TESSEL_OPENER (tests point it at a recorder).
class XdgOpener final : public Opener {
public:
    Result<void> open_url(const std::string& url) override {
        const char* custom = std::getenv("TESSEL_OPENER");
        std::string program = custom != nullptr && *custom != '\0' ? custom : "xdg-open";
        // xdg-open returns once it has handed the address on; it is reaped off the caller's thread.
        auto started = process::launch(program, {url});
        if (!started) return fail(std::string("could not start ") + program + ": " + started.error().message);
        return {};
    }
};

}  // namespace

Opener& system_opener() {
    static XdgOpener opener;
    return opener;
}

}  // namespace tessel::platform
