/*
 * Starts programs with posix_spawnp, with input and output on /dev/null and standard error
 * optionally sent into a pipe, then polls them until they end, run out of time or stop using
 * processor time. With options.own_group the child leads a new process group, so an exit or
 * timeout kills every process in it, and StallWatch sums the group's processor time from
 * /proc/<pid>/stat. wait_for drains the error pipe and reaps with waitpid. launch starts a program
 * in the caller's group and reaps it on a detached thread, and find_program repeats the PATH
 * search so a caller can check that a program exists.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

extern char** environ;

namespace tessel::process {
namespace {

// At most this much of standard error is kept; everything past it is still read so the pipe keeps
// emptying.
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
            // Bytes past the cap are read and thrown away, so a chatty program never blocks on a
            // full pipe.
            if (into.size() < ERROR_KEEP) into.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), ERROR_KEEP - into.size()));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN on the non-blocking end, or 0 at end of file, ends this drain; wait_for calls it
        // again on its next round.
        return;
    }
}

void stop(pid_t pid, bool group) {
    // A negative pid sends SIGKILL to every process in the child's group; the child itself is
    // killed either way.
    if (group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// Strings that exec wants as a null-terminated array of char*; owns the text.
class CArgs {
public:
    // The pointers are taken once m_items has its final size. Copying is deleted because a copy
    // would point into the other object's strings; argv_of and env_with return a prvalue, which
    // C++17 builds in place.
    explicit CArgs(std::vector<std::string> items) : m_items(std::move(items)) {
        for (auto& item : m_items) m_pointers.push_back(item.data());
        m_pointers.push_back(nullptr);
    }
    CArgs(const CArgs&) = delete;
    CArgs& operator=(const CArgs&) = delete;
    char* const* get() { return m_pointers.data(); }

private:
    std::vector<std::string> m_items;
    std::vector<char*> m_pointers;
};

CArgs argv_of(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    return CArgs(std::move(owned));
}

// This process's environment with the extra entries set over it.
CArgs env_with(const std::vector<std::string>& extras) {
    std::vector<std::string> owned;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) owned.emplace_back(*e);
    for (const auto& extra : extras) {
        const auto eq = extra.find('=');
        // The match key keeps the '=', so PATH=x replaces PATH=... but leaves PATHEXT=... alone;
        // an extra with no '=' removes every entry that starts with its text.
        const std::string name = extra.substr(0, eq == std::string::npos ? extra.size() : eq + 1);
        std::erase_if(owned, [&](const std::string& have) { return have.starts_with(name); });
        owned.push_back(extra);
    }
    return CArgs(std::move(owned));
}

// The spawn's settings, released on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;

    // Input and output on /dev/null; standard error into error_fd when there is one.
    SpawnSetup(int error_fd, bool own_group) {
        posix_spawn_file_actions_init(&actions);
        // Standard input and output always go to /dev/null, so the child never reads from or
        // writes to the terminal.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (error_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_init(&attr);
        // The child starts with no signal blocked and every signal at its default action, whatever
        // this process has set.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setflags(&attr, flags);
        // Group 0 makes the child's pid its group id, which stop and StallWatch rely on; without
        // SETPGROUP this setting has no effect.
        posix_spawnattr_setpgroup(&attr, 0);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, const Options& options,
                    int error_fd) {
    SpawnSetup setup(error_fd, options.own_group);
    auto argv = argv_of(program, args);
    auto envp = env_with(options.env);
    pid_t pid = 0;
    // posix_spawnp searches PATH for a name without a slash and reports its failure through rc,
    // not errno.
    const int rc = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.get(), envp.get());
    if (rc != 0) return fail(std::strerror(rc));
    return pid;
}

// Reads a small /proc file whole without blocking; empty when it is gone.
std::string read_proc(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    char buffer[1024];
    std::string out;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            if (out.size() < 8192) continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    return out;
}

// The process group and the processor ticks (own and reaped children's) of one
// /proc/<pid>/stat line; the fields after the command name, which may hold
// spaces and parentheses, so it is skipped to its last ")".
struct StatTimes {
    long long group = -1;
    std::uint64_t ticks = 0;
};
StatTimes parse_stat(std::string_view line) {
    StatTimes out;
    // Searched from the end, because the command name may itself contain ')'.
    const auto close = line.rfind(')');
    if (close == std::string_view::npos) return out;
    std::string_view rest = line.substr(close + 1);
    // Fields from the state (3rd) on; the group is the 5th, the times the 14th to 17th.
    long long field = 2;
    while (!rest.empty() && field < 17) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const auto end = std::min(rest.find(' '), rest.size());
        const std::string_view word = rest.substr(0, end);
        ++field;
        long long value = 0;
        // Fields 14 to 17 are user and system time for the process and for its reaped children.
        // Example: "123 (a b) S 1 123 ..." gives group 123 from the fifth field.
        if (field == 5 || field >= 14) std::from_chars(word.data(), word.data() + word.size(), value);
        if (field == 5) out.group = value;
        // Negative values are skipped, so a bad field cannot lower the sum.
        if (field >= 14 && value > 0) out.ticks += static_cast<std::uint64_t>(value);
        rest.remove_prefix(end);
    }
    return out;
}

// Watches a group's processor time and says when it has stalled.
class StallWatch {
public:
    StallWatch(pid_t group, std::chrono::milliseconds window) : m_group(group), m_window(window) {}
    bool stalled(std::chrono::steady_clock::time_point now) {
        // Samples at most once every 250 ms however often wait_for polls, since each sample scans
        // all of /proc.
        if (now - m_last_sample < SAMPLE_EVERY) return false;
        m_last_sample = now;
        // Time moves from a process to its parent's reaped-children count when
        // it ends, or vanishes with an unreaped one: only growth counts.
        const std::uint64_t seen = group_cpu_ms(m_group);
        if (m_have_seen && seen > m_seen) m_used += seen - m_seen;
        m_seen = seen;
        m_have_seen = true;
        m_samples.push_back({now, m_used});
        while (m_samples.size() > 1 && now - m_samples[1].at >= m_window) m_samples.pop_front();
        const Sample& oldest = m_samples.front();
        // No verdict until a full window of history exists.
        if (now - oldest.at < m_window) return false;
        // The budget is 1% of the window in milliseconds of processor time, at least 1. Example: a
        // 60 s window allows 600 ms, and a group that used less than that across the window counts
        // as stalled.
        const auto budget = static_cast<std::uint64_t>(m_window.count() / 100);
        return m_used - oldest.used < std::max<std::uint64_t>(budget, 1);
    }

private:
    static constexpr std::chrono::milliseconds SAMPLE_EVERY{250};
    struct Sample {
        std::chrono::steady_clock::time_point at;
        std::uint64_t used;
    };
    pid_t m_group;
    std::chrono::milliseconds m_window;
    std::chrono::steady_clock::time_point m_last_sample{};
    std::deque<Sample> m_samples;
    std::uint64_t m_seen = 0;
    std::uint64_t m_used = 0;
    bool m_have_seen = false;
};

// Polls the started program until it ends or the limit passes.
Result<Outcome> wait_for(pid_t pid, const Options& options, int error_fd,
                         std::chrono::steady_clock::time_point started) {
    Outcome outcome;
    std::optional<StallWatch> watch;
    // Stalls are watched only for a program in its own group, since the sum is taken over its
    // group id.
    if (options.own_group && options.stall_limit) watch.emplace(pid, *options.stall_limit);
    for (;;) {
        // Draining on every round keeps the child from blocking on a full pipe while it runs.
        if (error_fd >= 0) drain(error_fd, outcome.error_output);
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Read once more after the exit to take what was written last.
            if (error_fd >= 0) drain(error_fd, outcome.error_output);
            // A child killed by a signal leaves exit_status as Outcome sets it by default.
            if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
            // Helpers the program left running in its group go with it.
            if (options.own_group) ::kill(-pid, SIGKILL);
            return outcome;
        }
        if (done < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            stop(pid, options.own_group);
            return fail(std::strerror(saved));
        }
        const auto now = std::chrono::steady_clock::now();
        const bool stalled = watch && watch->stalled(now);
        if (stalled || now - started >= options.limit) {
            stop(pid, options.own_group);
            // The killed child is reaped so that it does not stay behind as a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            outcome.timed_out = true;
            outcome.stalled = stalled;
            return outcome;
        }
        // The limit and stalls are checked only between these sleeps of options.poll.
        std::this_thread::sleep_for(options.poll);
    }
}

}  // namespace

// Scans every numeric /proc entry and sums the ticks of processes in the group; one that vanishes
// mid-scan reads as empty and adds nothing. Ticks become milliseconds: 250 ticks at 100 per second
// give 2500 ms.
std::uint64_t group_cpu_ms(int process_group) {
    static const long ticks_per_second = [] {
        const long t = ::sysconf(_SC_CLK_TCK);
        // Falls back to 100 ticks per second when sysconf fails.
        return t > 0 ? t : 100;
    }();
    std::uint64_t ticks = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    while (const dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        // Only names starting with 1 to 9 are process directories.
        if (name[0] < '1' || name[0] > '9') continue;
        const std::string path = std::string("/proc/") + name + "/stat";
        const StatTimes times = parse_stat(read_proc(path.c_str()));
        if (times.group == process_group) ticks += times.ticks;
    }
    ::closedir(proc);
    return ticks * 1000 / static_cast<std::uint64_t>(ticks_per_second);
}

Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
    Pipe err;
    if (options.capture_error) {
        // O_CLOEXEC keeps both ends out of other programs spawned meanwhile; the spawn's dup2
        // gives the child its own copy on descriptor 2, without that flag.
        if (::pipe2(err.fd, O_CLOEXEC) != 0) return fail(std::strerror(errno));
        // Only our end is non-blocking: the program's standard error must block
        // when the pipe is full, or its writes fail and it gives up early.
        if (::fcntl(err.fd[0], F_SETFL, O_NONBLOCK) != 0) return fail(std::strerror(errno));
    }
    const auto started = std::chrono::steady_clock::now();
    // started is taken before the spawn, so spawn time counts against the limit.
    auto pid = spawn(program, args, options, err.fd[1]);
    if (!pid) return std::unexpected(pid.error());
    // Closing our copy of the write end lets reads reach end of file once the child and its
    // helpers have closed theirs.
    if (options.capture_error) {
        ::close(err.fd[1]);
        err.fd[1] = -1;
    }
    return wait_for(*pid, options, err.fd[0], started);
}

Result<void> launch(const std::string& program, const std::vector<std::string>& args) {
    Options options;
    // The program stays in this process's group, and no limit or stall watch applies to it.
    options.own_group = false;
    auto pid = spawn(program, args, options, -1);
    if (!pid) return std::unexpected(pid.error());
    // The detached thread reaps the child whenever it ends, so it leaves no zombie while launch
    // returns at once.
    std::thread([child = *pid] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

Result<std::filesystem::path> find_program(const std::string& program) {
    // An empty name fails as not found.
    if (program.empty()) return fail(std::strerror(ENOENT));
    // A name with a slash is checked as given, relative to the current folder when it is not
    // absolute.
    if (program.find('/') != std::string::npos) {
        if (::access(program.c_str(), X_OK) != 0) return fail(std::strerror(errno));
        return std::filesystem::path(program);
    }
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to this fixed list of folders.
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        // An empty entry means the current folder. Example: PATH "/bin:" tries /bin/prog, then
        // ./prog.
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return fail(std::strerror(ENOENT));
}

}  // namespace tessel::process
