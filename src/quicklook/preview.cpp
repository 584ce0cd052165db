/*
 * Turns a path relative to the notes folder into a rendered Preview, caching results on disk under
 * a key built from the file's path, modification time and size. quicklook_preview_in confines the
 * path, checks its size and builds the key, then runs preview_cached on a blocking worker.
 * preview_cached holds a process-wide mutex. It returns the cached JSON if that parses; otherwise
 * it empties the entry folder, runs the external tool offline into it and renders the .qlpreview
 * folder the tool leaves. It then clears the folder, writes the JSON through a .part file and a
 * rename, and prunes older entries. Every failure path removes the entry folder, so a later
 * request starts fresh.
 */
#include "quicklook/preview.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include "core/ascii.hpp"
#include "core/blocking.hpp"
#include "core/glib_ptr.hpp"
#include "core/log.hpp"
#include "core/offline.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "net_guard/text.hpp"
#include "office/preview_cli.hpp"
#include "settings/settings.hpp"

namespace tessel::quicklook {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view MODULE = "quicklook";
// Compared against the extension after ASCII lowering, so "DOCX" matches.
constexpr std::string_view PREVIEWABLE[] = {"ppt", "key", "doc", "xls", "pptx", "docx", "xlsx", "pages", "numbers"};

// Held while a preview is looked up or rendered; guards no data. A render that
// throws releases it on the way out, so a later request can take it again.
std::mutex& rendering() {
    static std::mutex m;
    return m;
}

// A lossy UTF-8 conversion changes the text only where it had invalid sequences.
bool valid_utf8(std::string_view s) { return net_guard::utf8_lossy(s) == s; }

// Two lower-case digits per byte, high nibble first: 0xA3 gives "a3".
std::string hex(const unsigned char* bytes, unsigned len) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 15];
    }
    return out;
}

void remove_all_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// 64 hex digits, the length cache_key gives for a 32-byte SHA-256. prune touches only such names,
// so other files in the cache root are left alone.
bool is_key_name(const std::string& name) {
    return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Times before the epoch count as 0. One second and 5 ns gives 1000000005.
std::uint64_t mtime_ns(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

std::string with_reason(std::string_view sentence, std::string_view reason) {
    return std::string(sentence) + " (" + std::string(reason) + ")";
}

Tool installed_tool() {
    Tool tool;
    // A non-empty override names the tool and runs it with no lead flag.
    if (const char* custom = std::getenv("TESSEL_PREVIEW_TOOL"); custom != nullptr && *custom != '\0') {
        tool.program = custom;
    } else {
        // The program itself, so an update that replaces it replaces the tool too.
        const auto self = paths::program_file();
        // Falls back to /proc/self/exe when the program file cannot be found.
        tool.program = self ? self->string() : "/proc/self/exe";
        tool.lead = {office::preview_tool::FLAG};
    }
    return tool;
}

// Drops empty and "." parts and takes the extension from the last part left. "a/./b.DOCX/" gives
// the path a/b.DOCX and the extension "docx". The path is resolved against the first root only,
// but all roots are passed on.
Result<fs::path> confine_rel(std::string_view rel, const std::vector<fs::path>& roots) {
    auto named = confine::relative_name(rel);
    if (!named) return std::unexpected(named.error());
    const fs::path& relative = *named;
    // "." inside the path and repeated or trailing separators mean nothing.
    fs::path plain;
    std::string name;
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        plain /= part;
        name = part.string();
    }
    const auto dot = name.rfind('.');
    // "file" (no dot) and "file." (empty extension) are both refused.
    if (dot == std::string::npos) return fail(NOT_PREVIEWABLE);
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (ext.empty() || !valid_utf8(ext)) return fail(NOT_PREVIEWABLE);
    const std::string lower = ascii::lower(ext);
    if (std::find(std::begin(PREVIEWABLE), std::end(PREVIEWABLE), lower) == std::end(PREVIEWABLE))
        return fail(NOT_PREVIEWABLE);
    if (roots.empty()) return fail(NOT_IN_NOTES);
    return confine::existing_file(roots.front() / plain, roots);
}

// The "v1|path|mtime|size" text is hashed, so a changed time or size gives a new key. The old
// entry stays until prune removes it.
std::string cache_key(const fs::path& path, std::uint64_t mtime, std::uint64_t size) {
    const std::string text =
        "v1|" + net_guard::utf8_lossy(path.string()) + "|" + std::to_string(mtime) + "|" + std::to_string(size);
    glib::Ptr<GChecksum, g_checksum_free> sum(g_checksum_new(G_CHECKSUM_SHA256));
    g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    unsigned char digest[32];
    gsize len = sizeof digest;
    // len is in and out: the buffer size going in, the digest length coming out.
    g_checksum_get_digest(sum.get(), digest, &len);
    return hex(digest, static_cast<unsigned>(len));
}

Result<void> run_tool(const fs::path& out, const fs::path& source, const Tool& tool) {
    std::vector<std::string> args = tool.lead;
    // The "--" keeps a source path that starts with "-" from being read as an option.
    args.insert(args.end(), {"-p", "-o", net_guard::utf8_lossy(out.string()), "--", net_guard::utf8_lossy(source.string())});
    // Looked for out here: inside the cut-off run a missing tool would only
    // show as a missing folder.
    if (auto found = process::find_program(tool.program); !found)
        return fail(with_reason(COULD_NOT_PREVIEW, found.error().message));
    // The tool and the office suite it starts see no network, so a picture
    // the document links to is never fetched.
    auto cut_off = offline::isolate({tool.program, std::move(args)});
    if (!cut_off) return std::unexpected(cut_off.error());
    process::Options options;
    options.limit = tool.limit;
    options.stall_limit = tool.stall_limit;
    const auto started = std::chrono::steady_clock::now();
    auto outcome = process::run(cut_off->program, cut_off->args, options);
    // Only a failure to start or run the process ends here; exit status is checked later, from the
    // output.
    if (!outcome) return fail(with_reason(COULD_NOT_PREVIEW, outcome.error().message));
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // stalled tells a run that stopped producing output apart from one that ran past its total
    // limit.
    if (outcome->timed_out) {
        log::info(MODULE, std::string("preview tool ") + (outcome->stalled ? "stalled" : "ran past its limit") +
                              " after " + std::to_string(spent) + "ms");
        return fail(TOOK_TOO_LONG);
    }
    log::info(MODULE, "preview tool ran " + std::to_string(spent) + "ms");
    // Whatever the exit status: a failed run shows as a missing or unusable folder.
    return {};
}

// Returns the first entry whose extension is ".qlpreview" and that is itself a directory, not a
// link. Directory order is unspecified, so with several the choice is arbitrary. Any read error
// gives nothing.
std::optional<fs::path> find_preview_dir(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const auto& path = it->path();
        if (path.extension() != ".qlpreview") continue;
        std::error_code sec;
        if (fs::is_directory(fs::symlink_status(path, sec)) && !sec) return path;
    }
    return std::nullopt;
}

// Keeps the keep most recently written entries. Entries whose time cannot be read are left out of
// the list, so they are never removed.
void prune(const fs::path& cache_root, std::size_t keep) {
    struct Entry {
        fs::path path;
        fs::file_time_type time;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(cache_root, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        if (!is_key_name(path.filename().string())) continue;
        std::error_code tec;
        const auto time = fs::last_write_time(path, tec);
        if (tec) continue;
        entries.push_back({path, time});
    }
    if (entries.size() <= keep) return;
    // Newest first, so everything from index keep onwards is the oldest.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });
    for (std::size_t i = keep; i < entries.size(); ++i) remove_all_quietly(entries[i].path);
}

Result<Preview> preview_cached(const fs::path& cache_root, const std::string& key, const fs::path& source,
                               const Tool& tool) {
    // Held for the whole lookup and render, so two requests never run the tool at once, even for
    // different files.
    std::lock_guard lock(rendering());
    const fs::path entry = cache_root / key;
    const fs::path json = entry / "preview.json";
    {
        std::ifstream in(json, std::ios::binary);
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A cache file that does not parse falls through to a fresh render.
            if (auto cached = preview_from_json(text)) return *cached;
        }
    }
    // Clears anything a broken or partial entry left before the tool writes into the folder.
    remove_all_quietly(entry);
    std::error_code ec;
    fs::create_directories(entry, ec);
    if (ec) return fail(with_reason(COULD_NOT_PREVIEW, ec.message()));

    if (auto ran = run_tool(entry, source, tool); !ran) {
        remove_all_quietly(entry);
        return std::unexpected(ran.error());
    }
    const auto out = find_preview_dir(entry);
    if (!out) {
        remove_all_quietly(entry);
        return fail(COULD_NOT_PREVIEW);
    }
    auto preview = render_dir(*out, PICTURE_BUDGET);
    if (!preview) {
        remove_all_quietly(entry);
        return preview;
    }
    // The tool's scratch files (its profile and work folders) go with its output.
    for (fs::directory_iterator sub(entry, ec), end; !ec && sub != end; sub.increment(ec)) remove_all_quietly(sub->path());

    // After the loop above, the folder is empty; the preview lives only in memory until the JSON
    // below is written.
    std::string bytes;
    try {
        bytes = to_json_text(*preview);
    } catch (const std::exception& e) {
        remove_all_quietly(entry);
        return fail(with_reason(COULD_NOT_PREVIEW, e.what()));
    }
    // Written to a side file first and renamed into place, so a reader never finds half a JSON
    // file.
    const fs::path part = entry / "preview.json.part";
    {
        std::ofstream outfile(part, std::ios::binary | std::ios::trunc);
        outfile.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        outfile.close();
        // The rename happens only when the stream still reports success after close.
        if (outfile) fs::rename(part, json, ec);
        // Not cached when it could not be written; the preview is still shown.
        if (!outfile || ec) fs::remove(part, ec);
    }
    // The entry just written has the newest time, so it survives unless CACHE_KEEP is zero.
    prune(cache_root, CACHE_KEEP);
    return preview;
}

Result<Preview> quicklook_preview_in(std::string_view rel, const std::optional<fs::path>& root,
                                     const std::optional<fs::path>& cache_folder, const Tool& tool) {
    // A missing root and a file that cannot be stat'ed both report NOT_IN_NOTES.
    if (!root) return fail(NOT_IN_NOTES);
    auto source = confine_rel(rel, {*root});
    if (!source) return std::unexpected(source.error());
    struct stat st {};
    if (::stat(source->c_str(), &st) != 0) return fail(NOT_IN_NOTES);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Checked before any hashing or rendering, so an oversized file costs only a stat.
    if (size > SOURCE_LIMIT) return fail(FILE_TOO_LARGE);
    const std::string key = cache_key(*source, mtime_ns(st), size);
    if (!cache_folder) return fail(with_reason(COULD_NOT_PREVIEW, "no cache folder could be found"));
    const fs::path cache_root = *cache_folder / "ql";

    // Captures are by value because the lambda runs on another thread. An exception thrown there
    // becomes a COULD_NOT_PREVIEW error carrying its message.
    Result<Preview> result = runtime::run_blocking(
        [cache_root, key, file = *source, tool] { return preview_cached(cache_root, key, file, tool); },
        {.thrown = [](const std::string& what) { return Error{with_reason(COULD_NOT_PREVIEW, what)}; }});
    if (result)
        log::info(MODULE, "quicklook preview: " + std::string(kind_display(result->kind)) + ", " +
                              std::to_string(result->pages.size()) + " pages");
    else
        log::info(MODULE, "quicklook preview failed: " + result.error().message);
    return result;
}

// Binds the settings' vault root, the app cache folder and the installed tool, then turns the
// preview into JSON.
Result<OrderedJson> quicklook_preview(const std::string& rel) {
    auto preview = quicklook_preview_in(rel, settings::vault_root(), paths::app_cache(), installed_tool());
    if (!preview) return std::unexpected(preview.error());
    return to_json(*preview);
}

}  // namespace tessel::quicklook
