/*
 * Keeps the timetable text in one file, read and written in bounded pieces. `read` opens the file
 * afresh on each call, names it by a version string built from its device, inode, size and
 * modification time, and answers at most `PIECE` bytes cut back to the start of a UTF-8 character.
 * `write_piece` gathers incoming pieces under `m_mutex` into `m_pending` until the last one
 * arrives, and `save` then writes the whole text with `atomic_file::write`. A gathering must open
 * with a `first` piece, and every file access is serialised by `m_file_mutex`.
 */
#include "shell/addons/timetable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.hpp"

namespace tessel::shell::addons {
namespace fs = std::filesystem;

TimetableFile::TimetableFile(std::optional<fs::path> folder) : m_folder(std::move(folder)) {}

namespace {

// Which file, as saved: a save puts a new file in place (another inode), and
// anything else that touched it changes its size or time.
std::string version_of(const struct stat& st) {
    // The result reads like "dev:ino:size:sec.nsec", so two saves of equal size still differ by
    // inode or time.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

std::optional<fs::path> TimetableFile::file() const {
    // With no folder there is no file, and `read` and `save` fail with the no-data-folder message.
    if (!m_folder) return std::nullopt;
    return *m_folder / FILE_NAME;
}

Result<Json> TimetableFile::read(const Json& args) const {
    auto path = file();
    if (!path) return fail("Tessel has no data folder to keep the timetable in.");
    std::uint64_t offset = 0;
    if (args.is_object() && args.contains("offset")) {
        const Json& at = args["offset"];
        // Any non-negative integer is accepted; a negative signed value is refused here, so
        // `get<std::uint64_t>` below never sees one.
        if (!at.is_number_integer() || (!at.is_number_unsigned() && at.get<std::int64_t>() < 0))
            return fail("A timetable read needs a place in the file.");
        offset = at.get<std::uint64_t>();
    }
    std::optional<std::string> version;
    if (args.is_object() && args.contains("version")) {
        if (!args["version"].is_string()) return fail("A timetable read needs a place in the file.");
        version = args["version"].get<std::string>();
    }
    // This is the same lock `save` holds, so a read never runs alongside this object's save.
    std::lock_guard lock(m_file_mutex);
    // Without blocking, only a regular file, and no link followed.
    int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing file is not an error: the answer is JSON null.
        if (errno == ENOENT) return Json(nullptr);
        return fail("Tessel could not read the timetable file.");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("Tessel could not read the timetable file.");
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::string current = version_of(st);
    // The check comes before any byte is read, so a reader holding an older version gets {changed:
    // true} rather than a piece of another file.
    if (version && *version != current) {
        ::close(fd);
        return Json{{"changed", true}};
    }
    // An offset past the end is refused, for example one left over from a longer file when no
    // version was given.
    if (offset > size) {
        ::close(fd);
        return fail("The timetable file changed while it was read.");
    }
    // Up to `PIECE + 4` bytes are read so that the byte at the cut, `text[PIECE]`, can be
    // examined. For example, with 3 MiB left only `PIECE + 4` bytes are read.
    std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE + 4, size - offset)), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return fail("Tessel could not read the timetable file.");
        }
        // End of file came before the size said, so `got` stays short and the text is trimmed to
        // what was read.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    std::size_t cut = text.size();
    // A cut is needed when the file goes on past what was read, or when more than `PIECE` bytes
    // are in hand. When the whole rest fits within `PIECE`, the piece is the whole rest.
    if (offset + got < size || cut > PIECE) {
        cut = std::min(cut, PIECE);
        // Back to the start of the character the cut falls in.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        // Backing all the way to zero means the piece holds only continuation bytes.
        if (cut == 0) return fail("The timetable file is damaged, so it was left as it is.");
    }
    text.resize(cut);
    const std::uint64_t next = offset + cut;
    Json out{{"text", std::move(text)}, {"version", std::move(current)}};
    // A null `next` tells the reader this piece was the last.
    out["next"] = next < size ? Json(next) : Json(nullptr);
    return out;
}

Result<std::optional<TimetableFile::Save>> TimetableFile::write_piece(const Json& args) {
    if (!args.is_object() || !args.contains("text") || !args["text"].is_string())
        return fail("A timetable save needs its text.");
    // An absent or non-boolean `first` or `last` counts as false.
    const bool first = args.contains("first") && args["first"].is_boolean() && args["first"].get<bool>();
    const bool last = args.contains("last") && args["last"].is_boolean() && args["last"].get<bool>();
    // A version is looked at only on the first piece; later pieces ignore one.
    if (first && args.contains("version") && !args["version"].is_string())
        return fail("A timetable save needs the version of the file it replaces.");
    std::lock_guard lock(m_mutex);
    // A first piece throws away any gathering that was left unfinished.
    if (first) {
        m_pending.clear();
        m_pending_over.reset();
        if (args.contains("version")) m_pending_over = args["version"].get<std::string>();
        m_open = true;
    } else if (!m_open) {
        return fail("The timetable save lost its beginning; nothing was changed.");
    }
    const auto& piece = args["text"].get_ref<const std::string&>();
    // Going over `MAX_BYTES` drops everything gathered, so the next piece has to be a `first`
    // again.
    if (m_pending.size() + piece.size() > MAX_BYTES) {
        m_pending.clear();
        m_pending_over.reset();
        m_open = false;
        return fail("The timetable is too large to keep; nothing was changed.");
    }
    m_pending += piece;
    // An empty optional means more pieces are expected.
    if (!last) return std::optional<Save>();
    m_open = false;
    Save whole;
    // Swapping leaves `m_pending` and `m_pending_over` empty for the next gathering.
    whole.text.swap(m_pending);
    whole.only_over.swap(m_pending_over);
    return std::optional<Save>(std::move(whole));
}

// A plain save carries no version, so it replaces whatever file is there.
Result<void> TimetableFile::save(const std::string& text) const { return save(Save{text, std::nullopt}); }

Result<void> TimetableFile::save(const Save& save) const {
    auto path = file();
    if (!path) return fail("Tessel has no data folder to keep the timetable in.");
    std::lock_guard lock(m_file_mutex);
    if (save.only_over) {
        // Looked at under the same lock every save takes, so nothing of
        // ours lands between the look and the rename.
        int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        struct stat st {};
        // A missing file, a link, a non-regular file or a different version all count as saved
        // again since the read.
        const bool same = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && version_of(st) == *save.only_over;
        if (fd >= 0) ::close(fd);
        if (!same) return fail(CHANGED_SINCE_READ);
    }
    std::error_code ec;
    // The error from creating the folder is not checked; the result of `atomic_file::write` is
    // what gets answered.
    fs::create_directories(path->parent_path(), ec);
    return atomic_file::write(*path, save.text);
}

}  // namespace tessel::shell::addons
