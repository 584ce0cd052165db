#pragma once
// The existing-file side of destination confinement: a file named by a path
// that came from the front end is used only when it is a regular file (not a
// link) whose folder resolves inside one of the caller's roots.
#include <filesystem>
#include <vector>

#include "core/result.hpp"

namespace tessel::office {

inline constexpr const char* NOT_IN_NOTES = "That file is not inside your notes folder";

// The confined path of an existing regular file, or NOT_IN_NOTES.
Result<std::filesystem::path> confine_existing_file(const std::filesystem::path& file,
                                                    const std::vector<std::filesystem::path>& roots);

}  // namespace tessel::office
