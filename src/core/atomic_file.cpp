#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace tessel::atomic_file {
namespace fs = std::filesystem;

int write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

namespace {

fs::path temporary_beside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = target;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    return tmp;
}

// The bytes in a new temporary file beside the target, flushed to disk.
Result<fs::path> write_temporary(const fs::path& target, std::string_view bytes) {
    fs::path tmp = temporary_beside(target);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail("Could not write " + target.filename().string() + ": " + std::strerror(errno) + ".");
    if (int e = write_all(fd, bytes); e != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail("Could not write " + target.filename().string() + ": " + std::strerror(e) + ".");
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail("Could not write " + target.filename().string() + ": " + std::strerror(e) + ".");
    }
    return tmp;
}

}  // namespace

int place_new(const fs::path& from, const fs::path& target) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // File systems without the no-replace rename: a hard link fails with
    // EEXIST just the same when the name is taken.
    if (::link(from.c_str(), target.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

Result<bool> write_new(const fs::path& target, std::string_view bytes) {
    auto tmp = write_temporary(target, bytes);
    if (!tmp) return std::unexpected(tmp.error());
    const int e = place_new(*tmp, target);
    if (e == 0) return true;
    ::unlink(tmp->c_str());
    if (e == EEXIST) return false;
    return fail("Could not write " + target.filename().string() + ": " + std::strerror(e) + ".");
}

Result<void> write(const fs::path& target, std::string_view bytes) {
    auto tmp = write_temporary(target, bytes);
    if (!tmp) return std::unexpected(tmp.error());
    if (::rename(tmp->c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp->c_str());
        return fail("Could not write " + target.filename().string() + ": " + std::strerror(e) + ".");
    }
    return {};
}

std::optional<long> temporary_owner(std::string_view name) {
    const auto mark = name.rfind(".tmp-");
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    std::string_view rest = name.substr(mark + 5);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid = rest.substr(0, dash), number = rest.substr(dash + 1);
    auto digits = [](std::string_view s) {
        return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(pid) || !digits(number)) return std::nullopt;
    const long value = std::stol(std::string(pid));
    if (value <= 0 || value > 0x3fffffff) return std::nullopt;
    return value;
}

namespace {

// When the process started, in seconds since the epoch; none when unknown.
std::optional<double> process_start(long pid) {
    static const std::optional<long> boot = [] () -> std::optional<long> {
        std::ifstream in("/proc/stat");
        std::string key;
        long value = 0;
        while (in >> key) {
            if (key == "btime" && in >> value) return value;
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        return std::nullopt;
    }();
    if (!boot) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name in parentheses may hold spaces; the fields after it are plain.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // The state is the third field, the start time the twenty-second.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    char* end = nullptr;
    const unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
    if (end == field.c_str()) return std::nullopt;
    return static_cast<double>(*boot) + static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A process that has ended but whose parent has not yet collected it (a
// killed app whose launcher went first, in a container without a reaping
// init) still answers to its id, yet writes nothing any more.
bool has_ended(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

// The program a process runs, without the mark of a replaced file.
std::optional<std::string> program_of(const std::string& proc) {
    std::array<char, 4096> buffer{};
    const ssize_t n = ::readlink((proc + "/exe").c_str(), buffer.data(), buffer.size() - 1);
    if (n <= 0) return std::nullopt;
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    constexpr std::string_view DELETED = " (deleted)";
    if (path.ends_with(DELETED)) path.resize(path.size() - DELETED.size());
    return path;
}

}  // namespace

bool is_abandoned_temporary(std::string_view name, const struct stat& st) {
    const auto owner = temporary_owner(name);
    if (!owner || !S_ISREG(st.st_mode)) return false;
    if (::kill(static_cast<pid_t>(*owner), 0) != 0 && errno == ESRCH) return true;
    if (has_ended(*owner)) return true;
    // The id is in use. A process that started after the file's last write is
    // not the one that wrote it (ids are given out again); the kernel's start
    // time is in clock ticks, so a little slack keeps a quick writer's file.
    if (const auto start = process_start(*owner); start && static_cast<double>(st.st_mtime) + 2.0 < *start) return true;
    // Nor is a process running another program than ours.
    static const std::optional<std::string> ours = program_of("/proc/self");
    const auto theirs = program_of("/proc/" + std::to_string(*owner));
    return ours && theirs && *ours != *theirs;
}

bool remove_if_abandoned(int dir, const char* name, const struct stat& st) {
    if (!is_abandoned_temporary(name, st)) return false;
    return ::unlinkat(dir, name, 0) == 0;
}

std::size_t remove_stale(const fs::path& folder) {
    // Enough for the store's files and the add-ons' folders; the web view's own
    // deep folders hold nothing of ours.
    constexpr int DEPTH = 3;
    std::size_t removed = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it.depth() >= DEPTH) it.disable_recursion_pending();
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (is_abandoned_temporary(it->path().filename().string(), st) && ::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace tessel::atomic_file
