/*
 * Handles files dropped on the notch in two ways: hold, take, give_back and forget track an
 * assistant attachment by a random token in the shared state, and file_into copies a file into a
 * unit folder of the notes folder. A held token sits in Shared::held, capped at HELD_MAX, until
 * take moves it to Shared::taken, capped at TAKEN_MAX; give_back moves taken tokens back and
 * forget erases a token from either list. file_into opens the source once, checks its identity on
 * that descriptor, writes a hidden temporary file inside the confined folder and then renames it
 * to the first free numbered name. drop_files and popover_drag decide which side a drop goes to
 * and pass it to the host's callbacks.
 */
#include "notch/drop.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "core/confine.hpp"
#include "core/main_thread.hpp"
#include "core/names.hpp"
#include "notch/shared.hpp"
#include "notch/text.hpp"
#include "settings/settings.hpp"

namespace tessel::notch {
namespace {

namespace fs = std::filesystem;

// Closes a descriptor on every path out.
class Fd {
public:
    // -1 means no descriptor, so a failed open yields an empty Fd that closes nothing.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes any descriptor already held before taking the other's and leaves the other empty,
    // which lets file_into reassign out on each openat attempt.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Two lower-case digits per byte, high nibble first: bytes 0x0a and 0xff give "0aff".
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0xF];
    }
    return out;
}

class SystemRandom final : public RandomSource {
public:
    // getrandom may return fewer bytes than asked, so it loops until the span is full; an
    // interrupt retries, and any other error returns false with out partly filled.
    bool fill(std::span<std::uint8_t> out) override {
        std::size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
};

// Text with every byte that is not well-formed UTF-8 replaced.
std::string replace_invalid(std::string_view text) { return encode_utf8(decode_utf8(text)); }

// Rounds up to whole MiB: 31457281 bytes is reported as 31 MB.
std::string too_large(std::uint64_t size) {
    constexpr std::uint64_t MIB = 1'048'576;
    return "That file is " + std::to_string((size + MIB - 1) / MIB) + " MB. Attachments can be up to 30 MB each.";
}

std::string copy_failed(int error) { return std::string("The copy failed (") + std::strerror(error) + ")"; }

// "stem N.ext": the number goes before the last extension; a name whose only
// dot leads it has none (cleaned names never start with one anyway).
std::string numbered(const std::string& name, int number) {
    // "notes.tar.gz" with 2 gives "notes.tar 2.gz", ".env" with 3 gives ".env 3", and "README"
    // with 2 gives "README 2".
    const auto dot = name.rfind('.');
    const bool split = dot != std::string::npos && dot != 0;
    const std::string stem = split ? name.substr(0, dot) : name;
    const std::string ext = split ? name.substr(dot) : std::string();
    return stem + " " + std::to_string(number) + ext;
}

// Moves the finished copy to its name without ever replacing an entry there.
// 0 on success, else the errno (EEXIST: the name is taken).
int place_without_replacing(int dir, const char* from, const char* to) {
    // With RENAME_NOREPLACE the rename fails with EEXIST instead of overwriting an existing entry.
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    // Only the errors meaning the flag is unsupported fall back to linking; EEXIST and real
    // failures go back to the caller.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    // A file system without the no-replace rename: a hard link is just as
    // exclusive, and the temporary name goes afterwards.
    if (::linkat(dir, from, dir, to, 0) != 0) return errno;
    ::unlinkat(dir, from, 0);
    return 0;
}

// Reads in 64 KiB chunks and repeats short writes until each chunk is written; EINTR restarts the
// read or write, any other error ends with its message, and end of input ends with success.
Result<void> copy_all(int from, int to) {
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(copy_failed(errno));
        }
        if (n == 0) return {};
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(copy_failed(errno));
            }
            done += w;
        }
    }
}

}  // namespace

// The output keeps insertion order: token first, then name.
OrderedJson to_json(const Held& held) {
    OrderedJson out = OrderedJson::object();
    out["token"] = held.token;
    out["name"] = held.name;
    return out;
}

std::string_view to_string(DropSide side) { return side == DropSide::Ask ? "ask" : "file"; }

Json to_json(std::optional<DropSide> side) { return side ? Json(std::string(to_string(*side))) : Json(nullptr); }

// One source for the whole process, created on first use.
RandomSource& system_random() {
    static SystemRandom source;
    return source;
}

std::optional<std::string> safe_name(std::string_view text) {
    std::string kept;
    {
        // Characters are filtered after decoding, so no multi-byte sequence is split, and
        // drop_disguises then runs on the re-encoded text.
        std::u32string plain;
        for (char32_t c : decode_utf8(text))
            if (!is_control(c) && c != U'/' && c != U':') plain += c;
        kept = core::drop_disguises(encode_utf8(plain));
    }
    std::string name = trim(kept);
    // Erases up to the first character that is not a dot; for an all-dot name find returns npos
    // and the whole string goes.
    name.erase(0, name.find_first_not_of('.'));
    name = trim(name);
    // Never shortened: a name that does not fit is refused, not cut.
    if (name.empty() || name.size() > SAFE_NAME_MAX_BYTES) return std::nullopt;
    // ". ." would leave ".", which names the folder itself.
    if (name == "." || name == "..") return std::nullopt;
    return name;
}

std::optional<std::string> usable_name(const fs::path& path) {
    // A name that changes when invalid bytes are replaced is not valid UTF-8, and it is refused
    // rather than repaired.
    const std::string last = path.filename().string();
    if (replace_invalid(last) != last) return std::nullopt;
    return safe_name(last);
}

namespace {
// Oldest first, so the one pushed out is the one kept longest, as the
// popover's oldest chip is.
void keep_newest(std::vector<std::pair<std::string, HeldFile>>& list, std::size_t most, const std::string& token,
                 HeldFile file) {
    // A token already listed is removed first, so adding it again moves it to the newest end
    // rather than listing it twice; then the oldest entries go until there is room, so with most =
    // 4 and four entries a fifth erases the first.
    std::erase_if(list, [&](const auto& entry) { return entry.first == token; });
    while (list.size() >= most) list.erase(list.begin());
    list.emplace_back(token, std::move(file));
}
}  // namespace

std::optional<Held> hold(const fs::path& path, RandomSource& random, std::int64_t now) {
    auto name = usable_name(path);
    if (!name) return std::nullopt;
    std::array<std::uint8_t, 12> bytes{};
    // Twelve random bytes give 24 hex digits; if the source fails, the token is "t" followed by
    // the given time, or by the current time when now is 0.
    std::string token = random.fill(bytes) ? hex(bytes) : "t" + std::to_string(now != 0 ? now : now_ms());
    // Only the cleaned name and the path are kept; the bytes are not read until take.
    with_shared([&](Shared& s) { keep_newest(s.held, HELD_MAX, token, HeldFile{*name, path}); });
    return Held{std::move(token), std::move(*name)};
}

Result<std::vector<std::uint8_t>> take(std::string_view token) {
    // The token is spent under the lock before any file access, so a second take of the same token
    // fails with NOT_ATTACHED even when the first read fails.
    auto entry = with_shared([&](Shared& s) -> std::optional<HeldFile> {
        auto it = std::find_if(s.held.begin(), s.held.end(), [&](const auto& e) { return e.first == token; });
        if (it == s.held.end()) return std::nullopt;
        HeldFile file = std::move(it->second);
        s.held.erase(it);
        // Kept in taken as well as returned, so give_back can restore it later.
        keep_newest(s.taken, TAKEN_MAX, std::string(token), file);
        return file;
    });
    if (!entry) return fail(NOT_ATTACHED);

    // Opened once without blocking, and every check made on that descriptor:
    // a pipe or device behind the path must not stall the main thread.
    Fd fd(::open(entry->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fail(NOT_READABLE);
    struct stat st {};
    // A directory, pipe, device or anything else that is not a regular file is refused on the
    // opened descriptor.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(NOT_READABLE);
    // The size seen at open gives the first refusal: 31457281 bytes fails before any read.
    if (static_cast<std::uint64_t>(st.st_size) > TAKE_LIMIT) return fail(too_large(static_cast<std::uint64_t>(st.st_size)));

    // Reads at most one byte past the limit, so a file that grows meanwhile
    // is refused rather than read without bound.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
    // The buffer starts one byte larger than the reported size, so an unchanged file hits end of
    // file without a resize; a growing file doubles the buffer up to TAKE_LIMIT + 1 and stops
    // there.
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() > TAKE_LIMIT) break;
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, TAKE_LIMIT + 1));
        }
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(NOT_READABLE);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // More than the limit means the file grew past 30 MiB while being read; the message gives the
    // bytes read, not the file's final size.
    if (got > TAKE_LIMIT) return fail(too_large(got));
    bytes.resize(got);
    return bytes;
}

std::vector<std::string> give_back(const std::vector<std::string>& tokens) {
    return with_shared([&](Shared& s) {
        // The question's files that were taken and not forgotten, in its order.
        std::vector<std::pair<std::string, HeldFile>> back;
        for (const std::string& token : tokens) {
            auto it = std::find_if(s.taken.begin(), s.taken.end(), [&](const auto& e) { return e.first == token; });
            if (it == s.taken.end()) continue;
            // Taken tokens move out in the question's order; unknown or forgotten tokens are
            // skipped without error.
            back.push_back(std::move(*it));
            s.taken.erase(it);
        }
        // Only four are held at once: the last four of the question come back,
        // and the ones before them are let go rather than said to be held.
        const std::size_t skip = back.size() > HELD_MAX ? back.size() - HELD_MAX : 0;
        std::vector<std::string> held;
        for (std::size_t i = skip; i < back.size(); ++i) {
            held.push_back(back[i].first);
            // Held again through keep_newest, so HELD_MAX still holds; with six tokens back, skip
            // is 2 and only the last four are held and returned.
            keep_newest(s.held, HELD_MAX, back[i].first, std::move(back[i].second));
        }
        return held;
    });
}

void forget(std::string_view token) {
    with_shared([&](Shared& s) {
        std::erase_if(s.held, [&](const auto& e) { return e.first == token; });
        std::erase_if(s.taken, [&](const auto& e) { return e.first == token; });
    });
}

Result<std::string> file_into(const fs::path& root, const std::optional<std::string>& unit, const fs::path& source) {
    struct stat src {};
    // stat follows symlinks, so a link to a regular file is accepted; its device and inode are
    // compared with the opened descriptor below.
    if (::stat(source.c_str(), &src) != 0) return fail(NOT_READABLE);
    if (!S_ISREG(src.st_mode)) return fail(NOT_A_FILE);
    auto name = usable_name(source);
    if (!name) return fail(NO_USABLE_NAME);

    // No unit, or one that unit_code rejects, files into Inbox.
    std::optional<std::string> code = unit ? unit_code(*unit) : std::nullopt;
    const std::string folder = code ? *code : INBOX;

    struct stat root_st {};
    if (::stat(root.c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode)) return fail(NOTES_FOLDER_MISSING);

    auto confined = confine::folder(root / folder, {root});
    if (!confined) return fail(OUTSIDE_NOTES);

    // The file dropped is the file copied: checked again on the descriptor
    // that is read, so nothing swapped in behind the path is read instead.
    Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    if (!in || ::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != src.st_dev ||
        opened.st_ino != src.st_ino)
        return fail(NOT_READABLE);

    // Work inside the confined folder through one descriptor, and make sure
    // that the folder opened is still the one inside the notes folder.
    Fd dir(::open(confined->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // O_NOFOLLOW refuses the folder when its last component is a symlink.
    if (!dir) return fail(OUTSIDE_NOTES);
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    // The /proc/self/fd link names the folder the descriptor really refers to; an empty path from
    // either lookup error counts as outside.
    const fs::path opened_dir = fs::read_symlink("/proc/self/fd/" + std::to_string(dir.get()), ec);
    if (canonical_root.empty() || opened_dir.empty() || !confine::is_inside(opened_dir, canonical_root))
        return fail(OUTSIDE_NOTES);

    std::array<std::uint8_t, 8> salt{};
    // Without randomness the salt is all zero bytes; the process id and attempt number still vary
    // the name, and O_EXCL refuses any name that exists.
    if (!system_random().fill(salt)) salt.fill(0);
    std::string temp;
    Fd out;
    // Up to 16 names are tried; only EEXIST moves on to the next attempt, and any other open error
    // stops at once.
    for (int attempt = 0; attempt < 16 && !out; ++attempt) {
        temp = ".tessel-filing-" + hex(salt) + "-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        out = Fd(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!out && errno != EEXIST) return fail(copy_failed(errno));
    }
    if (!out) return fail(copy_failed(EEXIST));
    // A failed copy removes its partial temporary file, so no half copy stays in the folder.
    if (auto copied = copy_all(in.get(), out.get()); !copied) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return std::unexpected(copied.error());
    }

    std::optional<std::string> placed;
    // Tries the name itself, then "stem 2.ext" up to "stem 9999.ext"; EEXIST moves on to the next
    // number, while any other error removes the temporary file and fails.
    for (int number = 1; number <= LAST_NUMBER && !placed; ++number) {
        const std::string candidate = number == 1 ? *name : numbered(*name, number);
        const int err = place_without_replacing(dir.get(), temp.c_str(), candidate.c_str());
        if (err == 0)
            placed = candidate;
        else if (err != EEXIST) {
            ::unlinkat(dir.get(), temp.c_str(), 0);
            return fail(copy_failed(err));
        }
    }
    if (!placed) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return fail("Every name from \"" + *name + "\" to \"" + numbered(*name, LAST_NUMBER) +
                    "\" is taken in that folder, so nothing was copied");
    }

    // The path is made relative to the canonical notes folder when the target lies inside it, or
    // else stays whole; root /n with target /n/MATH1001/a.pdf gives "MATH1001/a.pdf".
    const fs::path target = *confined / *placed;
    fs::path base = canonical_root.empty() ? root : canonical_root;
    std::string relative = target.string();
    if (confine::is_inside(target, base)) relative = target.lexically_relative(base).string();
    // Bytes that are not UTF-8 are replaced so the result is valid text.
    return replace_invalid(relative);
}

void file_on_thread(fs::path source, std::optional<std::string> unit,
                    std::function<void(Result<std::string>)> done) {
    // The lambda holds its own copies of the arguments, so the detached thread depends on nothing
    // the caller keeps.
    auto body = [source, unit, done]() {
        // Stays NO_NOTES_FOLDER when the settings name no notes folder.
        Result<std::string> result = fail(NO_NOTES_FOLDER);
        if (auto root = settings::vault_root()) result = file_into(*root, unit, source);
        // done runs on the main thread, never on the filing thread.
        main_thread::post([done, result = std::move(result)] { done(result); });
    };
    try {
        std::thread(body).detach();
    } catch (const std::exception&) {
        // No thread to be had: the panel expects an answer either way.
        main_thread::post([done] { done(fail(copy_failed(EAGAIN))); });
    }
}

void drop_files(const std::vector<fs::path>& paths, DropSide side, const DropTargets& targets, RandomSource& random) {
    if (paths.empty()) return;
    // On the ask side only the first path is held and the rest of the drop is ignored; when asking
    // is not allowed, an ask-side drop is filed like any other.
    if (side == DropSide::Ask && can_ask()) {
        if (auto held = hold(paths.front(), random); held && targets.dropped) targets.dropped(*held);
        return;
    }
    // The unit is read once under the lock, so every file of one drop goes to the same folder.
    const auto unit = with_shared([](Shared& s) { return s.unit_for_filing(); });
    if (targets.file)
        for (const auto& path : paths) targets.file(path, unit);
}

void popover_drag(const PopoverDragEvent& event, const PopoverDragHost& host) {
    // Drags are ignored unless the popover is docked.
    if (!with_shared([](Shared& s) { return s.docked; })) return;
    // Pixels are divided by the scale to get points; the left half is File and the right half is
    // Ask while asking is allowed. Scale 2, width 400 points and x 500 pixels give 250 points,
    // past the half at 200, so Ask.
    auto side_at = [&](double x) {
        double scale = host.scale_factor ? host.scale_factor().value_or(1.0) : 1.0;
        // A missing, zero, negative or NaN scale falls back to 1.
        if (!(scale > 0)) scale = 1.0;
        const double half = (host.inner_width_points ? host.inner_width_points().value_or(0.0) : 0.0) / 2;
        if (x / scale < half) return DropSide::File;
        return can_ask() ? DropSide::Ask : DropSide::File;
    };
    auto emit = [&](std::optional<DropSide> side) {
        if (host.emit_drag) host.emit_drag(side);
    };
    using Kind = PopoverDragEvent::Kind;
    switch (event.kind) {
        case Kind::Entered:
        case Kind::Moved: {
            const DropSide side = side_at(event.x);
            // Stored and compared under one lock, and emitted only on a change, so moves within
            // one half send nothing.
            const bool same = with_shared([&](Shared& s) {
                const bool was = s.drag_side == side;
                s.drag_side = side;
                return was;
            });
            if (!same) emit(side);
            break;
        }
        case Kind::Left: {
            // Emits null only when a side was showing.
            const bool had = with_shared([](Shared& s) { return std::exchange(s.drag_side, std::nullopt).has_value(); });
            if (had) emit(std::nullopt);
            break;
        }
        case Kind::Dropped: {
            // The drop's side comes from its own position, not the stored side, and the indicator
            // is cleared before the paths are handed on.
            const DropSide side = side_at(event.x);
            with_shared([](Shared& s) { s.drag_side.reset(); });
            emit(std::nullopt);
            if (host.drop_paths) host.drop_paths(event.paths, side);
            break;
        }
    }
}

}  // namespace tessel::notch
