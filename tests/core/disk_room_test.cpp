/*
 * Tests disk_room. enough is the pure rule for whether a save of a given size fits the free bytes
 * and free file slots, and has_room reads those figures from the file system for a path.
 */
#include "core/disk_room.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace tessel::disk_room {
namespace {

struct Case {
    const char* name;
    std::uint64_t free_bytes, free_files, bytes;
    bool room;
};

TEST(DiskRoom, TheSaveAndItsBookkeepingMustFit) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    // From the rows, a value of 1000 bytes needs MARGIN plus 4000 free bytes, and one byte fewer
    // refuses. The MAX / 2 row would wrap if multiplied out, and it must still refuse.
    const Case cases[] = {
        {"a full disk", 0, 1000, 10, false},
        {"a few KiB left is not room for a small value", 64 << 10, 1000, 100, false},
        {"exactly the margin for an empty value", MARGIN, 1000, 0, true},
        {"one byte short of margin and value", MARGIN + 4 * 1000 - 1, 1000, 1000, false},
        {"margin and value", MARGIN + 4 * 1000, 1000, 1000, true},
        {"plenty of bytes but no file slots", 1ULL << 34, 3, 10, false},
        {"a huge value does not overflow into room", MAX - 1, MAX, MAX / 2, false},
    };
    for (const Case& c : cases) EXPECT_EQ(enough(c.free_bytes, c.free_files, c.bytes), c.room) << c.name;
}

TEST(DiskRoom, ReadsTheFileSystemOfTheNearestFolder) {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = tmp != nullptr ? tmp : "/tmp";
    // None of these folders exist yet, but the lookup still succeeds.
    auto room = has_room(base / "not" / "made" / "yet", 10);
    ASSERT_TRUE(room) << room.error().message;
    // A save larger than any disk here never fits.
    auto huge = has_room(base, std::uint64_t{1} << 60);
    ASSERT_TRUE(huge);
    EXPECT_FALSE(*huge);
}

}  // namespace
}  // namespace tessel::disk_room
