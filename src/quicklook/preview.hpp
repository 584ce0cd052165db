#pragma once
// "quicklook_preview": a notes-folder deck, document or workbook shown as safe
// HTML pages. The preview tool writes its output folder into a cache entry,
// the renderer turns it into a Preview, and the entry keeps the result, keyed
// by the file's path, modification time and size.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/confine.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "quicklook/render.hpp"

namespace tessel::quicklook {

using confine::NOT_IN_NOTES;
inline constexpr const char* NOT_PREVIEWABLE = "Tessel only previews decks, documents and workbooks";
inline constexpr const char* FILE_TOO_LARGE = "That file is too large to preview";
inline const std::string TOOK_TOO_LONG = words::platform_text("Quick Look took too long to preview that file");

inline constexpr std::uint64_t SOURCE_LIMIT = 67'108'864;
inline constexpr std::size_t CACHE_KEEP = 48;
// The office suite behind the tool starts cold every time (a profile of its
// own per run), and on a busy machine that start alone can pass 20 seconds
// while it works all along. So a run is ended once it has stalled (next to no
// processor time for TOOL_STALL_LIMIT: a hang waiting on something that never
// comes) or at TOOL_LIMIT, whatever it is doing.
inline constexpr std::chrono::milliseconds TOOL_STALL_LIMIT{20000};
inline constexpr std::chrono::milliseconds TOOL_LIMIT{180000};

// The program that writes a preview folder: called with its own leading
// arguments, then "-p", "-o", the output folder, "--" and the source. It must
// leave one folder ending in ".qlpreview" in the output folder.
struct Tool {
    std::string program;
    std::vector<std::string> lead;
    std::chrono::milliseconds limit = TOOL_LIMIT;
    std::chrono::milliseconds stall_limit = TOOL_STALL_LIMIT;
};

// $TESSEL_PREVIEW_TOOL when set, else the running program with "--preview-tool".
Tool installed_tool();

// "Sentence (reason)".
std::string with_reason(std::string_view sentence, std::string_view reason);

// Checks a notes-folder-relative path (plain names, a previewable extension)
// and confines the file it names inside the roots.
Result<std::filesystem::path> confine_rel(std::string_view rel, const std::vector<std::filesystem::path>& roots);

// Lower-case hexadecimal SHA-256 of "v1|{path}|{mtime ns}|{size}".
std::string cache_key(const std::filesystem::path& path, std::uint64_t mtime_ns, std::uint64_t size);

// Runs the tool once into the folder, with no network, stopping its whole
// process group at the limit or once it has stalled; offline::NO_ISOLATION when the network cannot be
// cut off, and then the tool does not run.
Result<void> run_tool(const std::filesystem::path& out, const std::filesystem::path& source, const Tool& tool);

// The first directory (not a link) in the folder whose extension is exactly "qlpreview".
std::optional<std::filesystem::path> find_preview_dir(const std::filesystem::path& folder);

// Keeps the `keep` newest cache entries (64 hexadecimal digits); leaves anything else alone.
void prune(const std::filesystem::path& cache_root, std::size_t keep);

// The cached preview, or a fresh render stored for next time; one at a time in the process.
Result<Preview> preview_cached(const std::filesystem::path& cache_root, const std::string& key,
                               const std::filesystem::path& source, const Tool& tool);

// The command's body with its inputs given.
Result<Preview> quicklook_preview_in(std::string_view rel, const std::optional<std::filesystem::path>& root,
                                     const std::optional<std::filesystem::path>& cache_folder, const Tool& tool);

// The command "quicklook_preview": the notes folder from the settings, the app cache folder.
Result<OrderedJson> quicklook_preview(const std::string& rel);

}  // namespace tessel::quicklook
