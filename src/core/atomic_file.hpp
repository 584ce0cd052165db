#pragma once
// Whole-file writes that a reader can never see half done: write a temporary
// file beside the target, flush it to disk, then rename it over the target.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tessel::atomic_file {

Result<void> write(const std::filesystem::path& target, std::string_view bytes);

// Writes every byte to an open descriptor, riding out interrupted writes;
// 0 on success, else the errno of the failed write.
int write_all(int fd, std::string_view bytes);

}  // namespace tessel::atomic_file
