#include "platform/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace tessel::platform {
namespace {

// xdg-open, or the program named by TESSEL_OPENER (tests point it at a recorder).
class XdgOpener final : public Opener {
public:
    Result<void> open_url(const std::string& url) override {
        const char* custom = std::getenv("TESSEL_OPENER");
        std::string program = custom != nullptr && *custom != '\0' ? custom : "xdg-open";
        char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
        pid_t pid = 0;
        int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
        if (rc != 0) return fail(std::string("could not start ") + program + ": " + std::strerror(rc));
        // xdg-open returns once it has handed the address on; reap it off the caller's thread.
        std::thread([pid] {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }).detach();
        return {};
    }
};

}  // namespace

Opener& system_opener() {
    static XdgOpener opener;
    return opener;
}

}  // namespace tessel::platform
