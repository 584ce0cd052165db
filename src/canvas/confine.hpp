#pragma once
// Destination confinement: every native write into the notes folder (or, for
// Canvas downloads, the app-data folder) resolves its destination folder here
// first, so "..", a symbolic link that leads elsewhere or a folder swapped in
// during the operation can never move a write outside the caller's roots.
#include <filesystem>
#include <vector>

#include "core/result.hpp"

namespace tessel::canvas {

inline constexpr const char* CONFINE_REFUSED =
    "Download destination must be inside your notes folder or the app data folder";

// The canonical folder for an absolute destination folder, created (with its
// missing parents) when absent, provided it lies inside one of the roots after
// every link is resolved. Roots that cannot be resolved are dropped silently.
// Blocking file-system calls; no state, callable from any thread.
Result<std::filesystem::path> confine_dest(const std::filesystem::path& dest,
                                           const std::vector<std::filesystem::path>& roots);

// True when the canonical path equals the canonical root or lies below it,
// compared component by component (a sibling "Tessel Archive" is not inside
// "Tessel").
bool is_inside(const std::filesystem::path& canonical_path, const std::filesystem::path& canonical_root);

}  // namespace tessel::canvas
