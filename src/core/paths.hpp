#pragma once
// The per-user folders. App-data and app-config are one folder on Linux.
#include <filesystem>
#include <optional>

namespace tessel::paths {

inline constexpr const char* IDENTIFIER = "com.fernwick.tessel";

// $XDG_DATA_HOME/com.fernwick.tessel, else $HOME/.local/share/com.fernwick.tessel.
std::optional<std::filesystem::path> app_data();
inline std::optional<std::filesystem::path> app_config() { return app_data(); }
// $XDG_CACHE_HOME/com.fernwick.tessel, else $HOME/.cache/com.fernwick.tessel.
std::optional<std::filesystem::path> app_cache();
// The XDG documents folder (user-dirs.dirs), else $HOME/Documents; none without a home.
std::optional<std::filesystem::path> documents();
std::optional<std::filesystem::path> home();
// The running program's own file, resolved the first time it is asked for
// (start-up asks at once): once an update has replaced the file, the process
// still knows where the installed version lives.
std::optional<std::filesystem::path> program_file();

}  // namespace tessel::paths
