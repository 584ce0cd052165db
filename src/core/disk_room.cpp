#include "core/disk_room.hpp"

#include <sys/statvfs.h>

#include <limits>

namespace tessel::disk_room {

bool enough(std::uint64_t free_bytes, std::uint64_t free_files, std::uint64_t bytes) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t scaled = bytes > (MAX - MARGIN) / FACTOR ? MAX : bytes * FACTOR + MARGIN;
    return free_bytes >= scaled && free_files >= SPARE_FILES;
}

Result<bool> has_room(const std::filesystem::path& folder, std::uint64_t bytes) {
    std::filesystem::path at = folder;
    std::error_code ec;
    // The store's folder may not exist yet; its file system is its parent's.
    while (!at.empty() && !std::filesystem::exists(at, ec) && at.has_parent_path() && at.parent_path() != at)
        at = at.parent_path();
    struct statvfs fs {};
    if (at.empty() || ::statvfs(at.c_str(), &fs) != 0)
        return fail("Tessel could not tell whether there is room to save.");
    const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    // A file system without file slots to count (some report 0 of 0) is not short of them.
    const std::uint64_t files = fs.f_files == 0 ? std::numeric_limits<std::uint64_t>::max() : fs.f_favail;
    return enough(static_cast<std::uint64_t>(fs.f_bavail) * unit, files, bytes);
}

}  // namespace tessel::disk_room
