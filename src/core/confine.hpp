#pragma once
// Confinement: every path that came from the front end or a server and names a
// place in the notes folder (or another of the caller's roots) is resolved here
// before anything is read or written there, so "..", a symbolic link that
// leads elsewhere or a folder swapped in during the operation never moves the
// work outside those roots. One owner, one sentence per refusal.
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tessel::confine {

// A file the student named is not a plain file inside the notes folder.
inline constexpr const char* NOT_IN_NOTES = "That file is not inside your notes folder";
// A download's destination folder is outside the roots it may be written to.
inline constexpr const char* DEST_REFUSED =
    "Download destination must be inside your notes folder or the app data folder";

// True when the canonical path equals the canonical root or lies below it,
// compared component by component (a sibling "Tessel Archive" is not inside
// "Tessel").
bool is_inside(const std::filesystem::path& canonical_path, const std::filesystem::path& canonical_root);

// The canonical folder for an absolute destination folder, created (with its
// missing parents) when absent, provided it lies inside one of the roots after
// every link is resolved; else DEST_REFUSED. Roots that cannot be resolved are
// dropped silently. Blocking file-system calls; no state, callable from any thread.
Result<std::filesystem::path> folder(const std::filesystem::path& dest, const std::vector<std::filesystem::path>& roots);

// The confined path of an existing regular file (not a link, wherever it points)
// whose folder resolves inside one of the roots; else NOT_IN_NOTES.
Result<std::filesystem::path> existing_file(const std::filesystem::path& file,
                                            const std::vector<std::filesystem::path>& roots);

// A name relative to the notes folder as the front end sends it: not empty, no
// NUL, not rooted, no "..", not starting with "."; else NOT_IN_NOTES. The name
// is returned as a path, unchanged.
Result<std::filesystem::path> relative_name(std::string_view rel);

}  // namespace tessel::confine
