#pragma once
// Whether a folder's file system has room for a save. Some stores (the web
// view's local storage) take a write in memory and fail to put it on disk
// without saying so; asking first is the only way to know before telling
// the student it was saved.
#include <cstdint>
#include <filesystem>

#include "core/result.hpp"

namespace tessel::disk_room {

// Room left after a save of `bytes` must cover the store's own bookkeeping
// (a database journal, its copied pages, a value kept as UTF-16) and the other
// small files the app writes meanwhile.
inline constexpr std::uint64_t MARGIN = 8ULL << 20;
inline constexpr std::uint64_t FACTOR = 4;
inline constexpr std::uint64_t SPARE_FILES = 16;

// The rule alone: free bytes and free file slots against the save's size.
bool enough(std::uint64_t free_bytes, std::uint64_t free_files, std::uint64_t bytes);

// The rule applied to the file system that holds `folder` (its nearest
// existing parent). Fails with a sentence when that cannot be read.
Result<bool> has_room(const std::filesystem::path& folder, std::uint64_t bytes);

}  // namespace tessel::disk_room
