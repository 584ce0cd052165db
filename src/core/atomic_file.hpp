#pragma once
// Whole-file writes that a reader can never see half done: write a temporary
// file beside the target, flush it to disk, then rename it over the target.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string_view>

#include <sys/stat.h>

#include "core/result.hpp"

namespace tessel::atomic_file {

Result<void> write(const std::filesystem::path& target, std::string_view bytes);

// Creates the file only when nothing is at the target: the bytes go to a
// temporary file beside it, which is then moved into place without replacing
// anything, so of two creators at once exactly one wins. True when written,
// false when something (a file, a folder, a link) was already there.
Result<bool> write_new(const std::filesystem::path& target, std::string_view bytes);

// Moves a finished file into place only when the target name is free (the
// kernel decides, so there is no window between looking and moving); 0 on
// success, EEXIST when the name is taken, else the errno of the failure. The
// source is gone afterwards only on success.
int place_new(const std::filesystem::path& from, const std::filesystem::path& target);

// The temporary files that writes of a process no longer running left behind
// (a crash or a kill mid-save) are removed from the folder and the folders
// inside it, a few levels deep; links are not followed. Only names of the
// form "{name}.tmp-{process id}-{number}" that these functions make are
// touched, and never those of a running process. The number removed.
std::size_t remove_stale(const std::filesystem::path& folder);

// The process id in such a temporary file's name, when the name has that form.
std::optional<long> temporary_owner(std::string_view file_name);

// True when the entry (as lstat describes it) is a temporary file of that form
// that no process is writing any more: its process is gone (or has ended and
// waits to be collected), or the id now
// belongs to a process started after the file was last written or running
// another program. A live Tessel's file is never abandoned.
bool is_abandoned_temporary(std::string_view file_name, const struct stat& st);

// Removes the entry `name` of the open folder `dir` when it is such an
// abandoned temporary file; true when it was removed. For the walks that list
// a folder anyway, so leftovers go without a walk of their own.
bool remove_if_abandoned(int dir, const char* name, const struct stat& st);

// Writes every byte to an open descriptor, riding out interrupted writes;
// 0 on success, else the errno of the failed write.
int write_all(int fd, std::string_view bytes);

}  // namespace tessel::atomic_file
