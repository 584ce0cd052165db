#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace tessel::process {
namespace {

constexpr std::size_t ERROR_KEEP = 64 * 1024;

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

// Reads what is waiting on the pipe without blocking; keeps the first ERROR_KEEP bytes.
void drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (into.size() < ERROR_KEEP) into.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), ERROR_KEEP - into.size()));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

}  // namespace

Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
    Pipe err;
    if (options.capture_error) {
        if (::pipe2(err.fd, O_CLOEXEC | O_NONBLOCK) != 0) return fail(std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (options.capture_error)
        posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_owned;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env_owned.emplace_back(*e);
    for (const auto& extra : options.env) {
        const auto eq = extra.find('=');
        const std::string name = extra.substr(0, eq == std::string::npos ? extra.size() : eq + 1);
        std::erase_if(env_owned, [&](const std::string& have) { return have.starts_with(name); });
        env_owned.push_back(extra);
    }
    std::vector<char*> envp;
    for (auto& e : env_owned) envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(std::strerror(rc));
    if (options.capture_error) {
        ::close(err.fd[1]);
        err.fd[1] = -1;
    }

    Outcome outcome;
    for (;;) {
        if (options.capture_error) drain(err.fd[0], outcome.error_output);
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (options.capture_error) drain(err.fd[0], outcome.error_output);
            if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
            // Helpers the program left running in its group go with it.
            ::kill(-pid, SIGKILL);
            return outcome;
        }
        if (done < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            kill_group(pid);
            return fail(std::strerror(saved));
        }
        if (std::chrono::steady_clock::now() - started >= options.limit) {
            kill_group(pid);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            outcome.timed_out = true;
            return outcome;
        }
        std::this_thread::sleep_for(options.poll);
    }
}

Result<std::filesystem::path> find_program(const std::string& program) {
    if (program.empty()) return fail(std::strerror(ENOENT));
    if (program.find('/') != std::string::npos) {
        if (::access(program.c_str(), X_OK) != 0) return fail(std::strerror(errno));
        return std::filesystem::path(program);
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return fail(std::strerror(ENOENT));
}

}  // namespace tessel::process
