#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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

Result<void> write(const fs::path& target, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = target;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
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
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail("Could not write " + target.filename().string() + ": " + std::strerror(e) + ".");
    }
    return {};
}

}  // namespace tessel::atomic_file
