#include "shell/addons/fs_access.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <set>

#include "core/ascii.hpp"
#include "core/atomic_file.hpp"

namespace tessel::shell::addons {
namespace fs = std::filesystem;
namespace {

// The path as the page wrote it: shown in messages, and turned into the
// name's own bytes before it is looked up.
Result<fs::path> path_arg(const Json& args, const char* key = "path") {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        return fail(std::string("The file call needs a \"") + key + "\" path.");
    return fs::path(args[key].get<std::string>());
}

fs::path on_disk(const fs::path& from_page) { return fs::path(path_from_page(from_page.native())); }

// The length of the valid UTF-8 sequence at the start, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}

constexpr char32_t BYTE_BASE = 0xEF00;

void put_byte_char(std::string& out, unsigned char byte) {
    const char32_t cp = BYTE_BASE + byte;  // U+EF80..U+EFFF: three bytes EE BE/BF xx
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

bool flag(const Json& args, const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

std::string because(int err) {
    std::string s = std::strerror(err);
    if (!s.empty()) s[0] = ascii::lower(s[0]);
    return s;
}

std::unexpected<Error> failed(const char* verb, const fs::path& shown, int err) {
    return fail("Tessel could not " + std::string(verb) + " " + shown.string() + " (" + because(err) + ").");
}

std::int64_t mtime_ms(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

Json info(const struct stat& st) {
    auto ms = mtime_ms(st);
    return Json{{"isFile", S_ISREG(st.st_mode)},
                {"isDirectory", S_ISDIR(st.st_mode)},
                {"isSymlink", S_ISLNK(st.st_mode)},
                {"size", static_cast<std::uint64_t>(st.st_size)},
                {"mtime", ms}};
}

// Only regular files are read. The file is opened without blocking (a FIFO
// or a device would otherwise hold the thread until a writer appears) and
// judged by the opened descriptor, so nothing can swap in between.
Result<std::string> read_whole(const fs::path& file, const fs::path& shown) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == EISDIR) return fail("Tessel could not read " + shown.string() + ": it is a folder.");
        return failed("read", shown, errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return failed("read", shown, e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return fail("Tessel could not read " + shown.string() + ": it is a folder.");
        return fail("Tessel could not read " + shown.string() + ": it is not a regular file.");
    }
    if (static_cast<std::uintmax_t>(st.st_size) > MAX_READ_BYTES) {
        ::close(fd);
        return fail("The file " + shown.string() + " is too large to open here.");
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return failed("read", shown, e);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > MAX_READ_BYTES) {
            ::close(fd);
            return fail("The file " + shown.string() + " is too large to open here.");
        }
    }
    ::close(fd);
    return out;
}

Result<void> write_whole(const fs::path& file, const fs::path& shown, std::string_view bytes, const Json& args) {
    std::error_code ec;
    if (fs::is_directory(file, ec)) return fail("Tessel could not write " + shown.string() + ": it is a folder.");
    if (!fs::is_directory(file.parent_path(), ec))
        return fail("The folder for " + shown.string() + " does not exist.");
    bool create_new = flag(args, "createNew");
    if (flag(args, "append")) {
        // The path was checked with its links resolved; a link that appears
        // now, or a dangling one that would create its target elsewhere, is
        // not followed.
        // Without blocking, and only into a regular file: a FIFO there would
        // otherwise hold the thread until something reads it.
        int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                    (create_new ? O_EXCL : 0);
        int fd = ::open(file.c_str(), flags, 0644);
        if (fd < 0) {
            if (errno == EEXIST) return fail("The file " + shown.string() + " already exists.");
            if (errno == ENXIO) return fail("Tessel could not write " + shown.string() + ": it is not a regular file.");
            return failed("write", shown, errno);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return fail("Tessel could not write " + shown.string() + ": it is not a regular file.");
        }
        if (int e = atomic_file::write_all(fd, bytes); e != 0) {
            ::close(fd);
            return failed("write", shown, e);
        }
        if (::close(fd) != 0) return failed("write", shown, errno);
        return {};
    }
    if (create_new) {
        // Exclusive: the finished file is moved in only while the name is
        // free, so of two creators at once exactly one wins.
        auto made = atomic_file::write_new(file, bytes);
        if (!made) return fail("Tessel could not write " + shown.string() + ".");
        if (!*made) return fail("The file " + shown.string() + " already exists.");
        return {};
    }
    // A whole-file write lands at once: a reader sees the old or the new file.
    auto ok = atomic_file::write(file, bytes);
    if (!ok) return fail("Tessel could not write " + shown.string() + ".");
    return {};
}

Result<std::string> bytes_arg(const Json& args) {
    if (!args.contains("data") || !args["data"].is_array()) return fail("The file call needs the bytes to write.");
    std::string out;
    out.reserve(args["data"].size());
    for (const auto& b : args["data"]) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
            return fail("The bytes to write must be numbers from 0 to 255.");
        out.push_back(static_cast<char>(b.get<std::int64_t>()));
    }
    return out;
}

}  // namespace

std::string name_for_page(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes.substr(at));
        // U+EF80..U+EFFF is EE BE 80 .. EE BF BF.
        const bool carrier = n == 3 && static_cast<unsigned char>(bytes[at]) == 0xEE &&
                             (static_cast<unsigned char>(bytes[at + 1]) & 0xFE) == 0xBE;
        if (n > 0 && !carrier) {
            out.append(bytes.substr(at, n));
            at += n;
            continue;
        }
        const std::size_t take = n == 0 ? 1 : n;
        for (std::size_t i = 0; i < take; ++i) put_byte_char(out, static_cast<unsigned char>(bytes[at + i]));
        at += take;
    }
    return out;
}

std::string path_from_page(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xEE &&
            (static_cast<unsigned char>(text[at + 1]) & 0xFE) == 0xBE &&
            (static_cast<unsigned char>(text[at + 2]) & 0xC0) == 0x80) {
            const unsigned b1 = static_cast<unsigned char>(text[at + 1]) & 0x3F;
            const unsigned b2 = static_cast<unsigned char>(text[at + 2]) & 0x3F;
            out.push_back(static_cast<char>(((b1 << 6) | b2) & 0xFF));
            at += 3;
            continue;
        }
        out.push_back(text[at]);
        ++at;
    }
    return out;
}

Result<FsAnswer> run_fs(const FileScope& scope, std::string_view command, const Json& args) {
    using Follow = FileScope::Follow;
    if (command == "rename") {
        auto from = path_arg(args, "from");
        if (!from) return std::unexpected(from.error());
        auto to = path_arg(args, "to");
        if (!to) return std::unexpected(to.error());
        auto src = scope.check(on_disk(*from), Follow::parent_only);
        if (!src) return std::unexpected(src.error());
        auto dst = scope.check(on_disk(*to), Follow::parent_only);
        if (!dst) return std::unexpected(dst.error());
        if (auto tree = scope.check_tree(*src); !tree) return std::unexpected(tree.error());
        if (::rename(src->c_str(), dst->c_str()) != 0) return failed("rename", *from, errno);
        return FsAnswer{nullptr, {}};
    }

    auto requested = path_arg(args);
    if (!requested) return std::unexpected(requested.error());
    const fs::path& shown = *requested;
    // Commands about a name itself do not follow a final link.
    Follow follow = command == "lstat" || command == "remove" ? Follow::parent_only : Follow::all;
    auto checked = scope.check(on_disk(shown), follow);
    if (!checked) return std::unexpected(checked.error());
    const fs::path& path = *checked;

    if (command == "exists") {
        struct stat st {};
        return FsAnswer{Json(::stat(path.c_str(), &st) == 0), {}};
    }
    if (command == "stat" || command == "lstat") {
        struct stat st {};
        int rc = command == "stat" ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
        if (rc != 0) return failed("look up", shown, errno);
        return FsAnswer{info(st), {}};
    }
    if (command == "read_dir") {
        std::error_code ec;
        fs::directory_iterator it(path, ec), end;
        if (ec) return fail("Tessel could not read the folder " + shown.string() + " (" + ec.message() + ").");
        Json entries = Json::array();
        std::vector<std::pair<std::string, Json>> found;
        for (; it != end; it.increment(ec)) {
            if (ec) return fail("Tessel could not read the folder " + shown.string() + " (" + ec.message() + ").");
            if (scope.is_denied(it->path())) continue;
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            // A save killed halfway leaves its temporary file for good; the
            // walks that list the notes folder anyway clear it away.
            if (atomic_file::is_abandoned_temporary(it->path().filename().native(), st) && ::unlink(it->path().c_str()) == 0)
                continue;
            std::string name = name_for_page(it->path().filename().native());
            // Size and time come with the listing (of the entry itself, not
            // a link's target), so a page can tell what changed without a
            // look-up per file.
            Json entry = info(st);
            entry["name"] = name;
            found.emplace_back(name, std::move(entry));
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [_, e] : found) entries.push_back(std::move(e));
        return FsAnswer{std::move(entries), {}};
    }
    if (command == "read_file" || command == "read_text_file") {
        auto text = read_whole(path, shown);
        if (!text) return std::unexpected(text.error());
        if (command == "read_text_file") return FsAnswer{Json(std::move(*text)), {}};
        return FsAnswer{nullptr, std::vector<std::uint8_t>(text->begin(), text->end())};
    }
    if (command == "write_text_file" || command == "write_file") {
        std::string bytes;
        if (command == "write_text_file") {
            if (!args.contains("contents") || !args["contents"].is_string())
                return fail("The file call needs the text to write.");
            bytes = args["contents"].get<std::string>();
        } else {
            auto b = bytes_arg(args);
            if (!b) return std::unexpected(b.error());
            bytes = std::move(*b);
        }
        if (auto ok = write_whole(path, shown, bytes, args); !ok) return std::unexpected(ok.error());
        return FsAnswer{nullptr, {}};
    }
    if (command == "mkdir") {
        std::error_code ec;
        if (flag(args, "recursive")) {
            fs::create_directories(path, ec);
            if (ec) return fail("Tessel could not create the folder " + shown.string() + " (" + ec.message() + ").");
            if (!fs::is_directory(path, ec)) return fail("The path " + shown.string() + " is a file, not a folder.");
        } else if (::mkdir(path.c_str(), 0755) != 0) {
            if (errno == EEXIST) return fail("The folder " + shown.string() + " already exists.");
            return failed("create the folder", shown, errno);
        }
        return FsAnswer{nullptr, {}};
    }
    if (command == "remove") {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return failed("remove", shown, errno);
        if (S_ISDIR(st.st_mode)) {
            if (flag(args, "recursive")) {
                if (auto tree = scope.check_tree(path); !tree) return std::unexpected(tree.error());
                std::error_code ec;
                fs::remove_all(path, ec);
                if (ec) return fail("Tessel could not remove " + shown.string() + " (" + ec.message() + ").");
            } else if (::rmdir(path.c_str()) != 0) {
                if (errno == ENOTEMPTY || errno == EEXIST) return fail("The folder " + shown.string() + " is not empty.");
                return failed("remove", shown, errno);
            }
        } else if (::unlink(path.c_str()) != 0) {
            return failed("remove", shown, errno);
        }
        return FsAnswer{nullptr, {}};
    }
    return fail("The file access has no command " + std::string(command) + ".");
}

// ---- watches ----

Watchers::Watch::~Watch() {
    if (auto life = page.lock(); life && page_token != 0) life->drop(page_token);
    if (wake >= 0) {
        std::uint64_t one = 1;
        (void)::write(wake, &one, sizeof one);
    }
    if (thread.joinable()) thread.join();
    if (inotify >= 0) ::close(inotify);
    if (wake >= 0) ::close(wake);
}

namespace {

constexpr std::uint32_t MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                               IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

const char* kind_of(std::uint32_t mask) {
    if (mask & (IN_CREATE)) return "create";
    if (mask & (IN_DELETE | IN_DELETE_SELF)) return "remove";
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return "rename";
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) return "modify";
    return "other";
}

// A journal leaves hidden folders and the ones it was told to skip alone.
bool unwatched_name(const std::set<std::string, std::less<>>& unwatched, std::string_view name) {
    return (!name.empty() && name[0] == '.') || unwatched.contains(name);
}

// Watches the folder and, when recursive, every folder below it (links to
// folders are not followed). False when some folder could not be watched.
// A folder that appears while watching may already hold files written before
// its own watch existed; those are handed back in `present` so they are
// reported too. Given `unwatched`, the folders a journal leaves alone are
// skipped with everything below them.
bool add_tree(int fd, const fs::path& root, bool recursive, std::map<int, fs::path>& folders,
              std::vector<fs::path>* present = nullptr, const std::set<std::string, std::less<>>* unwatched = nullptr) {
    bool whole = true;
    int wd = inotify_add_watch(fd, root.c_str(), MASK);
    if (wd >= 0) folders[wd] = root;
    else whole = false;
    if (!recursive) return whole;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_symlink(type_ec)) continue;
        if (unwatched && it->is_directory(type_ec) && unwatched_name(*unwatched, it->path().filename().native())) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(type_ec)) {
            int sub = inotify_add_watch(fd, it->path().c_str(), MASK);
            if (sub >= 0) folders[sub] = it->path();
            else if (errno != ENOENT) whole = false;  // gone again already: nothing to watch
        } else if (present && it->is_regular_file(type_ec)) {
            present->push_back(it->path());
        }
    }
    return whole;
}

// The listings a journal's start gathers (see JournalStart).
struct TreeListing {
    std::size_t most = JOURNAL_MOST_LISTED;
    // Folder names, as on disk, whose entries are not listed.
    std::set<std::string, std::less<>> unlisted;
    std::size_t entries = 0;
    bool over = false;
    Json folders = Json::object();
};

struct ListedEntry {
    std::string name;  // as the page sees it
    char kind;
    std::uint64_t size;
    std::int64_t mtime;
};

char kind_letter(mode_t mode) {
    if (S_ISREG(mode)) return 'f';
    if (S_ISDIR(mode)) return 'd';
    if (S_ISLNK(mode)) return 'l';
    return 'o';
}

// One folder's entries in the listings' form, sorted as read_dir sorts them.
Json listing_row(std::vector<ListedEntry>& found) {
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    Json names = Json::array(), sizes = Json::array(), mtimes = Json::array();
    std::string kinds;
    kinds.reserve(found.size());
    for (auto& e : found) {
        names.push_back(std::move(e.name));
        kinds.push_back(e.kind);
        sizes.push_back(e.size);
        mtimes.push_back(e.mtime);
    }
    Json row = Json::array();
    row.push_back(std::move(names));
    row.push_back(std::move(kinds));
    row.push_back(std::move(sizes));
    row.push_back(std::move(mtimes));
    return row;
}

// At most this many threads watch and list a tree at once: most of the time
// goes to the kernel's look-ups, which run side by side.
constexpr unsigned LISTING_THREADS = 4;

// Watches the folder and every folder below it, as add_tree does, and lists
// each folder once its own watch is in place: an entry made after the
// listing was read is then reported by the journal. Links to folders are
// neither watched nor followed.
bool watch_and_list(int fd, const fs::path& root, std::map<int, fs::path>& folders, const FileScope& scope,
                    TreeListing& listing) {
    struct Folder {
        fs::path path;
        std::string rel;  // as the page sees it
        bool listed = false;
        bool top = false;
    };
    // Folders still to look at, shared by the threads; all of it under `mutex`.
    std::mutex mutex;
    std::condition_variable more;
    std::vector<Folder> queue{{root, std::string(), true, true}};
    std::size_t busy = 0;
    bool whole = true;

    auto work = [&] {
        std::vector<ListedEntry> found;
        std::vector<Folder> below;
        for (;;) {
            Folder folder;
            bool listing_here = false;
            {
                std::unique_lock lock(mutex);
                more.wait(lock, [&] { return !queue.empty() || busy == 0; });
                if (queue.empty()) return;  // nothing queued and nobody who could queue more
                folder = std::move(queue.back());
                queue.pop_back();
                ++busy;
                listing_here = folder.listed && !listing.over;
            }
            found.clear();
            below.clear();
            // Below the root a folder swapped for a link in the meantime is not followed.
            const int wd =
                inotify_add_watch(fd, folder.path.c_str(), MASK | (folder.top ? 0 : IN_DONT_FOLLOW | IN_ONLYDIR));
            const int watch_error = wd >= 0 ? 0 : errno;
            const int dfd =
                ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.top ? 0 : O_NOFOLLOW));
            DIR* dir = dfd >= 0 ? ::fdopendir(dfd) : nullptr;
            if (dfd >= 0 && !dir) ::close(dfd);
            // Unreadable or gone: left unlisted.
            if (!dir) listing_here = false;
            const bool may_deny = listing_here && scope.may_deny_in(folder.path);
            while (const dirent* d = dir ? ::readdir(dir) : nullptr) {
                const std::string_view name = d->d_name;
                if (name == "." || name == "..") continue;
                struct stat st {};
                const bool looked = listing_here || d->d_type == DT_UNKNOWN;
                if (looked && ::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone already
                const bool is_dir = looked ? S_ISDIR(st.st_mode) : d->d_type == DT_DIR;
                // Nothing the page reads lies there: neither listed nor watched.
                const bool skipped = is_dir && unwatched_name(listing.unlisted, name);
                // What read_dir leaves out is left out, and so is what lies below it.
                if (!listing_here || (may_deny && scope.is_denied(folder.path / name))) {
                    if (is_dir && !skipped) below.push_back({folder.path / name, std::string(), false, false});
                    continue;
                }
                if (!is_dir && atomic_file::remove_if_abandoned(dfd, d->d_name, st)) continue;
                std::string shown = name_for_page(name);
                if (is_dir && !skipped) {
                    std::string rel = folder.rel.empty() ? shown : folder.rel + "/" + shown;
                    below.push_back({folder.path / name, std::move(rel), true, false});
                }
                found.push_back({std::move(shown), kind_letter(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                                 mtime_ms(st)});
            }
            if (dir) ::closedir(dir);
            Json row = listing_here ? listing_row(found) : Json();
            {
                std::lock_guard lock(mutex);
                if (wd >= 0) folders[wd] = folder.path;
                else if (folder.top || watch_error != ENOENT) whole = false;  // gone again already: nothing to watch
                if (listing_here && !listing.over) {
                    listing.entries += found.size();
                    if (listing.entries > listing.most) {
                        // Too large to hand over in one answer: the page lists folders itself.
                        listing.over = true;
                        listing.folders = Json::object();
                    } else {
                        listing.folders[folder.rel] = std::move(row);
                    }
                }
                for (auto& f : below) queue.push_back(std::move(f));
                --busy;
            }
            more.notify_all();
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < std::min(LISTING_THREADS, std::max(1u, std::thread::hardware_concurrency())); ++i)
        helpers.emplace_back(work);
    work();
    for (auto& t : helpers) t.join();
    return whole;
}

// Drives whose changes made elsewhere never reach this kernel's inotify.
bool changes_reported(const fs::path& folder) {
    struct statfs st {};
    if (::statfs(folder.c_str(), &st) != 0) return false;
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE
        case 0x01021997:  // 9P
        case 0x00C36400:  // Ceph
        case 0x5346414F:  // AFS
        case 0x73757245:  // Coda
        case 0x01161970:  // GFS2
        case 0x7461636F:  // OCFS2
            return false;
        default:
            return true;
    }
}

// Everything queued on the journal's inotify handle, folded into its paths.
// Called with the journal's lock held.
void drain(JournalState& j, const FileScope& scope) {
    alignas(inotify_event) char buf[16384];
    ssize_t n;
    while ((n = ::read(j.inotify, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                j.complete = false;
                j.paths.clear();
                continue;
            }
            auto folder = j.folders.find(ev->wd);
            if (folder == j.folders.end()) continue;
            if (ev->wd == j.root_watch && (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
                j.ended = true;
                continue;
            }
            if (ev->mask & IN_IGNORED) {
                j.folders.erase(folder);
                continue;
            }
            if (ev->len == 0) continue;  // the folder itself: its parent reports it by name
            // A hidden entry, or a skipped folder: nothing the page reads.
            const std::string_view name(ev->name);
            if (name.empty() || name[0] == '.' || ((ev->mask & IN_ISDIR) && j.unwatched.contains(name))) continue;
            fs::path where = folder->second / ev->name;
            if (ev->mask & IN_ISDIR) {
                if (ev->mask & IN_MOVED_FROM) {
                    // Moved away: what is below it no longer lies here.
                    const std::string prefix = where.native() + "/";
                    for (auto it = j.folders.begin(); it != j.folders.end();) {
                        const auto& f = it->second.native();
                        if (f == where.native() || f.rfind(prefix, 0) == 0) {
                            (void)inotify_rm_watch(j.inotify, it->first);
                            it = j.folders.erase(it);
                        } else {
                            ++it;
                        }
                    }
                }
                if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) &&
                    !add_tree(j.inotify, where, true, j.folders, nullptr, &j.unwatched))
                    j.ended = true;  // a folder nobody watches: later changes there would be missed
            }
            if (!j.complete || scope.is_denied(where)) continue;
            std::string rel = where.native().substr(j.root.native().size() + 1);
            j.paths.insert(name_for_page(rel));
            if (j.paths.size() > JOURNAL_MOST_PATHS) {
                j.complete = false;
                j.paths.clear();
            }
        }
    }
}

}  // namespace

JournalState::~JournalState() {
    if (inotify >= 0) ::close(inotify);
}

Watchers::~Watchers() {
    std::map<std::uint64_t, std::unique_ptr<Watch>> all;
    {
        std::lock_guard lock(m_mutex);
        all.swap(m_watches);
    }
    all.clear();
}

Result<std::uint64_t> Watchers::start(const Json& args, std::shared_ptr<bridge::Channel> channel) {
    auto requested = path_arg(args);
    if (!requested) return std::unexpected(requested.error());
    auto checked = m_scope.check(on_disk(*requested));
    if (!checked) return std::unexpected(checked.error());
    std::error_code ec;
    if (!fs::is_directory(*checked, ec)) return fail("Only a folder can be watched, and " + requested->string() + " is not one.");
    if (!channel) return fail("A watch needs a channel for its events.");
    bool recursive = flag(args, "recursive");
    int delay_ms = 500;
    if (args.contains("delayMs") && args["delayMs"].is_number_integer())
        delay_ms = std::clamp(args["delayMs"].get<int>(), 0, 60000);

    auto watch = std::make_unique<Watch>();
    watch->inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    watch->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch->inotify < 0 || watch->wake < 0) return fail("Tessel could not watch " + requested->string() + ".");
    auto folders = std::make_shared<std::map<int, fs::path>>();
    add_tree(watch->inotify, *checked, recursive, *folders);
    if (folders->empty()) return fail("Tessel could not watch " + requested->string() + ".");

    const FileScope* scope = &m_scope;
    int ifd = watch->inotify, wfd = watch->wake;
    watch->thread = std::thread([ifd, wfd, folders, recursive, delay_ms, scope, channel] {
        using Clock = std::chrono::steady_clock;
        std::vector<std::pair<std::string, std::string>> pending;  // kind, path
        // What `pending` holds, so a burst of many files is gathered in linear time.
        std::set<std::pair<std::string, std::string>> queued;
        // A batch is pending while `waiting`; it goes out at `due`.
        bool waiting = false;
        Clock::time_point due{};
        alignas(inotify_event) char buf[16384];
        for (;;) {
            int timeout = -1;
            if (waiting) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
                timeout = static_cast<int>(std::max<long long>(0, left));
            }
            pollfd fds[2] = {{ifd, POLLIN, 0}, {wfd, POLLIN, 0}};
            int rc = ::poll(fds, 2, timeout);
            if (rc < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) return;
            if (fds[0].revents & POLLIN) {
                ssize_t n;
                while ((n = ::read(ifd, buf, sizeof buf)) > 0) {
                    for (char* p = buf; p < buf + n;) {
                        auto* ev = reinterpret_cast<inotify_event*>(p);
                        p += sizeof(inotify_event) + ev->len;
                        auto folder = folders->find(ev->wd);
                        if (folder == folders->end() || (ev->mask & IN_IGNORED)) continue;
                        fs::path where = ev->len > 0 ? folder->second / ev->name : folder->second;
                        std::vector<fs::path> present;
                        if (recursive && (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)))
                            add_tree(ifd, where, true, *folders, &present);
                        auto note = [&](const std::string& kind, const fs::path& path) {
                            if (scope->is_denied(path)) return;
                            std::pair<std::string, std::string> item{kind, name_for_page(path.native())};
                            if (queued.insert(item).second) pending.push_back(item);
                            if (!waiting) {
                                waiting = true;
                                due = Clock::now() + std::chrono::milliseconds(delay_ms);
                            }
                        };
                        note(kind_of(ev->mask), where);
                        for (const auto& file : present) note("create", file);
                    }
                }
            }
            if (waiting && Clock::now() >= due) {
                for (const auto& [kind, path] : pending)
                    if (!channel->send(Json{{"kind", kind}, {"paths", Json::array({path})}})) return;
                pending.clear();
                queued.clear();
                waiting = false;
            }
        }
    });
    std::lock_guard lock(m_mutex);
    std::uint64_t id = m_next++;
    m_watches.emplace(id, std::move(watch));
    return id;
}

Result<JournalStart> Watchers::start_journal(const Json& args, std::size_t most_listed) {
    return start_journal(args, nullptr, most_listed);
}

Result<JournalStart> Watchers::start_journal(const Json& args, std::shared_ptr<bridge::Channel> on_change,
                                             std::size_t most_listed) {
    auto requested = path_arg(args);
    if (!requested) return std::unexpected(requested.error());
    auto checked = m_scope.check(on_disk(*requested));
    if (!checked) return std::unexpected(checked.error());
    std::error_code ec;
    if (!fs::is_directory(*checked, ec)) return fail("Only a folder can be watched, and " + requested->string() + " is not one.");
    if (!changes_reported(*checked))
        return fail("Changes in " + requested->string() + " cannot be followed on this kind of drive.");

    auto journal = std::make_shared<JournalState>();
    journal->inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    auto watch = std::make_unique<Watch>();
    watch->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (journal->inotify < 0 || watch->wake < 0) return fail("Tessel could not watch " + requested->string() + ".");
    journal->root = *checked;
    const bool list = flag(args, "list");
    TreeListing listing;
    listing.most = most_listed;
    if (args.contains("unlisted") && args["unlisted"].is_array()) {
        for (const auto& name : args["unlisted"])
            if (name.is_string() && listing.unlisted.size() < 256)
                listing.unlisted.insert(path_from_page(name.get<std::string>()));
    }
    journal->unwatched = listing.unlisted;
    const bool whole = list ? watch_and_list(journal->inotify, journal->root, journal->folders, m_scope, listing)
                            : add_tree(journal->inotify, journal->root, true, journal->folders, nullptr, &journal->unwatched);
    if (!whole) return fail("Tessel could not watch every folder in " + requested->string() + ".");
    for (const auto& [wd, folder] : journal->folders)
        if (folder == journal->root) journal->root_watch = wd;
    journal->on_change = std::move(on_change);
    watch->journal = journal;

    // The thread keeps the kernel's queue short and new folders watched
    // between takes; a take drains the rest itself.
    const FileScope* scope = &m_scope;
    int wfd = watch->wake;
    watch->thread = std::thread([journal, wfd, scope] {
        for (;;) {
            pollfd fds[2] = {{journal->inotify, POLLIN, 0}, {wfd, POLLIN, 0}};
            int rc = ::poll(fds, 2, -1);
            if (rc < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) return;
            if (fds[0].revents & POLLIN) {
                std::shared_ptr<bridge::Channel> tell;
                {
                    std::lock_guard lock(journal->mutex);
                    drain(*journal, *scope);
                    const bool pending = !journal->paths.empty() || !journal->complete || journal->ended;
                    if (pending && !journal->told && journal->on_change) {
                        journal->told = true;
                        tell = journal->on_change;
                    }
                }
                // Sent outside the lock: a take waits on it, and the send may wait on the page.
                if (tell && !tell->send(Json::object())) {
                    std::lock_guard lock(journal->mutex);
                    journal->on_change = nullptr;  // the page is gone: nobody to tell
                }
            }
        }
    });
    std::lock_guard lock(m_mutex);
    std::uint64_t id = m_next++;
    m_watches.emplace(id, std::move(watch));
    return JournalStart{id, list && !listing.over ? std::move(listing.folders) : Json(nullptr)};
}

Result<Json> Watchers::take(std::uint64_t id) {
    std::shared_ptr<JournalState> journal;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_watches.find(id);
        if (it != m_watches.end()) journal = it->second->journal;
    }
    if (!journal) return fail("That change journal is no longer open.");
    std::lock_guard lock(journal->mutex);
    drain(*journal, m_scope);
    Json paths = Json::array();
    for (const auto& p : journal->paths) paths.push_back(p);
    Json answer{{"complete", journal->complete && !journal->ended}, {"ended", journal->ended}, {"paths", std::move(paths)}};
    journal->paths.clear();
    journal->complete = true;
    journal->told = false;
    return answer;
}

void Watchers::end_with(std::uint64_t id, const std::shared_ptr<bridge::PageLife>& page) {
    if (!page) return;
    // Registered outside m_mutex: the page runs it under its own lock, and stop() then takes m_mutex.
    const std::uint64_t token = page->when_gone([this, id] { (void)stop(id); });
    if (token == 0) return;  // gone already: stopped just now
    bool kept = false;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_watches.find(id); it != m_watches.end()) {
            it->second->page = page;
            it->second->page_token = token;
            kept = true;
        }
    }
    if (!kept) page->drop(token);  // stopped meanwhile
}

Result<void> Watchers::stop(std::uint64_t id) {
    std::unique_ptr<Watch> watch;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_watches.find(id);
        if (it == m_watches.end()) return {};
        watch = std::move(it->second);
        m_watches.erase(it);
    }
    return {};
}

}  // namespace tessel::shell::addons
