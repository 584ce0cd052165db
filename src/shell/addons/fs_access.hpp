#pragma once
// The file-access add-on: whole-file reads and writes, folders, and folder
// watches, every path checked against the file-access scope first.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/bridge.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/addons/file_scope.hpp"

namespace tessel::shell::addons {

// What a file command answers: JSON, or raw bytes for a whole-file read.
struct FsAnswer {
    Json json;
    std::optional<std::vector<std::uint8_t>> bytes;
};

// Files larger than this are not read into a page in one piece.
inline constexpr std::uintmax_t MAX_READ_BYTES = 512ull * 1024 * 1024;

// File names on Linux are bytes, and a page only handles UTF-8 text. A name
// that is valid UTF-8 reaches the page unchanged; every other byte from 0x80
// up (and every character of U+EF80 to U+EFFF, so the mapping stays one to
// one) travels as the character U+EF00 plus that byte. Paths from the page
// are turned back into bytes the same way, so a listed name reads back.
std::string name_for_page(std::string_view bytes);
std::string path_from_page(std::string_view text);

// Runs one file command ("exists", "stat", "lstat", "read_dir", "read_file",
// "read_text_file", "write_file", "write_text_file", "mkdir", "remove",
// "rename") with the page's arguments. Refusals change nothing.
Result<FsAnswer> run_fs(const FileScope& scope, std::string_view command, const Json& args);

// A change journal: the paths below one folder that changed since the page
// last took them, relative to that folder. `complete` is false when some
// change may be missing (the kernel's queue overflowed, too many changes),
// `ended` when the journal can no longer follow the folder at all (the folder
// went away, a new subfolder could not be watched).
struct JournalState {
    std::mutex mutex;
    int inotify = -1;
    std::filesystem::path root;
    int root_watch = -1;
    std::map<int, std::filesystem::path> folders;
    // Names of folders below the root that are neither watched nor reported
    // (besides hidden ones): nothing the page reads lies in them.
    std::set<std::string, std::less<>> unwatched;
    std::set<std::string> paths;
    bool complete = true;
    bool ended = false;
    // Told once that something changed since the last take (see
    // start_journal's `on_change`); a take makes it ready to tell again.
    std::shared_ptr<bridge::Channel> on_change;
    bool told = false;
    JournalState() = default;
    JournalState(const JournalState&) = delete;
    JournalState& operator=(const JournalState&) = delete;
    ~JournalState();
};

// More changed paths than this between two takes: the page walks the folder
// anew instead.
inline constexpr std::size_t JOURNAL_MOST_PATHS = 20'000;

// A tree with more entries than this is not listed when its journal starts:
// the page lists its folders one by one instead.
inline constexpr std::size_t JOURNAL_MOST_LISTED = 200'000;

// A started journal. When asked with `list`, the start also hands back the
// listings it read while watching the tree (each folder's watch was in place
// before its entries were read, so whatever changes after its listing is in
// the next take), or null when the tree holds more than JOURNAL_MOST_LISTED
// entries. The listings are an object, compact for large trees:
//   folder -> [names, kinds, sizes, mtimes]
// `folder` is relative to the journal's folder ("" for the folder itself,
// "a/b" below it); `names` are the folder's entries as read_dir names and
// sorts them, and the other three are parallel to them: `kinds` a string with
// one letter per entry ('f' regular file, 'd' folder, 'l' symbolic link, 'o'
// anything else), `sizes` in bytes and `mtimes` in milliseconds since the
// epoch. Kind, size and time are of the entry itself, not of a link's target.
// Names read_dir would leave out are left out. Links to folders are listed
// but never followed; the entries of hidden folders (names starting with "."),
// of folders named in the start's `unlisted`, and of folders that could not be
// read are not listed (the folders themselves are, in their parent's listing).
struct JournalStart {
    std::uint64_t id = 0;
    Json listings;
};

// Folder watches: each has a thread on inotify that gathers changes for a
// short delay and sends them on the page's channel; a watch ends when the page
// stops it or ends (see end_with), or the set is destroyed. A journal is
// a watch without a channel: its thread keeps the changed paths until the
// page takes them.
class Watchers {
public:
    explicit Watchers(const FileScope& scope) : m_scope(scope) {}
    ~Watchers();
    Watchers(const Watchers&) = delete;
    Watchers& operator=(const Watchers&) = delete;

    // {path, recursive, delayMs}; answers the watch's id.
    Result<std::uint64_t> start(const Json& args, std::shared_ptr<bridge::Channel> channel);
    Result<void> stop(std::uint64_t id);

    // {path, list, unlisted}: a recursive journal of the folder, with its
    // tree's listings when `list` is true (see JournalStart). `unlisted` names
    // folders whose entries the page never looks at: like hidden folders
    // (names starting with "."), they are neither listed nor watched, and no
    // change in or of them is taken or told. Refused on drives whose
    // changes the kernel does not report (network and user-space file
    // systems), and when the folder's tree cannot be watched whole.
    Result<JournalStart> start_journal(const Json& args, std::size_t most_listed = JOURNAL_MOST_LISTED);
    // The same, and when `on_change` is given the journal sends it one empty
    // message as soon as something changed since the last take (or the
    // journal lost track or ended), then none until the next take: a page
    // can wait for changes instead of asking again and again.
    Result<JournalStart> start_journal(const Json& args, std::shared_ptr<bridge::Channel> on_change,
                                       std::size_t most_listed = JOURNAL_MOST_LISTED);
    // {complete, ended, paths}: what changed since the last take. Everything
    // the kernel queued before the call is in the answer.
    Result<Json> take(std::uint64_t id);

    // The watch or journal ends when the page that started it does (and at
    // once when that page has gone already): nobody else could stop it.
    void end_with(std::uint64_t id, const std::shared_ptr<bridge::PageLife>& page);

    // One watch: its inotify handle, the wake-up handle that ends it, and its thread.
    struct Watch {
        int inotify = -1;
        int wake = -1;
        std::thread thread;
        std::shared_ptr<JournalState> journal;
        // The page it ends with, and its turn there (dropped when it ends first).
        std::weak_ptr<bridge::PageLife> page;
        std::uint64_t page_token = 0;
        Watch() = default;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch();
    };

private:
    const FileScope& m_scope;
    std::mutex m_mutex;
    std::uint64_t m_next = 1;
    std::map<std::uint64_t, std::unique_ptr<Watch>> m_watches;
};

}  // namespace tessel::shell::addons
