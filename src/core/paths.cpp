/*
 * Works out the per-user folders from the XDG variables and $HOME, accepting an environment value
 * only when it is an absolute path, and reads the documents folder from user-dirs.dirs. The
 * program's own path is read from /proc once and cached for the life of the process.
 */
#include "core/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace tessel::paths {
namespace fs = std::filesystem;

namespace {
std::optional<fs::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    // An empty or relative value counts as unset, so callers fall back to their next source.
    if (v == nullptr || *v == '\0' || v[0] != '/') return std::nullopt;
    return fs::path(v);
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs; "$HOME/..." is expanded.
std::optional<fs::path> xdg_documents(const fs::path& home_dir) {
    fs::path config = env_path("XDG_CONFIG_HOME").value_or(home_dir / ".config");
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        // rfind from position 0 matches only at the start of a line, so commented or indented
        // lines are skipped.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        // Example: "$HOME/Docs" loses its quotes here, and the next step turns it into
        // <home>/Docs.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home_dir.string() + value.substr(5);
        // The first line carrying the key decides: an empty or relative value gives no folder, and
        // no later line is read.
        if (value.empty() || value[0] != '/') return std::nullopt;
        // A documents folder equal to the home folder means "not configured".
        if (fs::path(value).lexically_normal() == home_dir.lexically_normal()) return std::nullopt;
        return fs::path(value);
    }
    return std::nullopt;
}
}  // namespace

std::optional<fs::path> home() { return env_path("HOME"); }

std::optional<fs::path> app_data() {
    if (auto x = env_path("XDG_DATA_HOME")) return *x / IDENTIFIER;
    if (auto h = home()) return *h / ".local" / "share" / IDENTIFIER;
    return std::nullopt;
}

std::optional<fs::path> app_cache() {
    if (auto x = env_path("XDG_CACHE_HOME")) return *x / IDENTIFIER;
    if (auto h = home()) return *h / ".cache" / IDENTIFIER;
    return std::nullopt;
}

std::optional<fs::path> documents() {
    auto h = home();
    if (!h) return std::nullopt;
    if (auto d = xdg_documents(*h)) return d;
    // Used when user-dirs.dirs is missing, lacks the key, or its value was turned down.
    return *h / "Documents";
}

std::optional<std::filesystem::path> program_file() {
    static const std::optional<std::filesystem::path> file = []() -> std::optional<std::filesystem::path> {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        // A " (deleted)" suffix marks a program file removed since start; caching the first answer
        // keeps the path read before any such replacement.
        if (ec || p.empty() || !p.is_absolute() || p.string().ends_with(" (deleted)")) return std::nullopt;
        return p;
    }();
    return file;
}

}  // namespace tessel::paths
