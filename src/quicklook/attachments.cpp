/*
 * Answers reads of a preview page's attachments, either from a folder or from an in-memory map,
 * and turns pictures among them into data URLs. A name must pass is_attachment_name before
 * DirAttachments touches the disk, and image_mime decides by extension whether a name counts as a
 * picture at all. Inliner keeps one cache entry per name, holding either the data URL or the fact
 * that none could be made, so each file is read at most once per render. The budget is charged at
 * every use, though, cached or not. text() goes to the source afresh on each call and is neither
 * cached nor charged.
 */
#include "quicklook/attachments.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ascii.hpp"
#include "net_guard/text.hpp"

namespace tessel::quicklook {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Closes the descriptor on every path.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Worked cases: "Attachment12.png" passes; "Attachment.png" fails with no digits; "Attachment1."
// fails with an empty extension; "Attachment1.tar.gz" fails because "." is not a letter or digit.
bool is_attachment_name(std::string_view name) {
    constexpr std::string_view PREFIX = "Attachment";
    if (!name.starts_with(PREFIX)) return false;
    std::size_t i = PREFIX.size();
    const std::size_t digits = i;
    while (i < name.size() && is_digit(name[i])) ++i;
    // i == digits means the loop read no digit.
    if (i == digits || i >= name.size() || name[i] != '.') return false;
    const std::string_view ext = name.substr(i + 1);
    if (ext.empty() || ext.size() > 8) return false;
    for (char c : ext) {
        if (!is_alnum(c)) return false;
    }
    return true;
}

std::string extension_lower(std::string_view name) {
    // Only the last dot counts, so "a.b.PNG" gives "png".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return ascii::lower(name.substr(dot + 1));
}

std::optional<std::string_view> image_mime(std::string_view name) {
    if (name.find('.') == std::string_view::npos) return std::nullopt;
    const std::string ext = extension_lower(name);
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "bmp") return "image/bmp";
    if (ext == "tif" || ext == "tiff") return "image/tiff";
    if (ext == "webp") return "image/webp";
    if (ext == "pdf") return "application/pdf";
    return std::nullopt;
}

std::optional<std::string> DirAttachments::read(std::string_view name) const {
    if (!is_attachment_name(name)) return std::nullopt;
    const std::filesystem::path path = m_dir / std::string(name);
    // O_NOFOLLOW makes open fail when the final component is a symbolic link; O_NONBLOCK keeps
    // open from waiting on a FIFO, which the S_ISREG check then turns away.
    Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Checked before allocating, so an oversized file never gets a buffer.
    if (static_cast<std::uint64_t>(st.st_size) > ATTACHMENT_LIMIT) return std::nullopt;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (true) {
        // One byte past the expected size tells a file that grew since fstat.
        if (got == bytes.size()) {
            if (bytes.size() >= ATTACHMENT_LIMIT + 1) return std::nullopt;
            // Example: fstat says 100 bytes; once 100 are read the buffer grows to 100 + 65536 (at
            // most ATTACHMENT_LIMIT + 1), and a read of 0 then ends the file at 100.
            bytes.resize(std::min<std::uint64_t>(bytes.size() + 65536, ATTACHMENT_LIMIT + 1));
        }
        const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        // A read error gives nothing, never a partial file.
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > ATTACHMENT_LIMIT) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

std::optional<std::string> MapAttachments::read(std::string_view name) const {
    // The std::less<> map finds by string_view without building a string; the bytes are returned
    // as a copy.
    const auto it = m_files.find(name);
    if (it == m_files.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string_view> Inliner::picture(std::string_view name) {
    // A failed name is cached as nullopt, so a missing or unknown file is not read again.
    auto it = m_cache.find(std::string(name));
    if (it == m_cache.end()) {
        std::optional<std::string> url;
        if (const auto mime = image_mime(name)) {
            if (const auto bytes = m_source.read(name)) {
                url = "data:" + std::string(*mime) + ";base64," + base64(*bytes);
            }
        }
        it = m_cache.emplace(std::string(name), std::move(url)).first;
    }
    if (!it->second) return std::nullopt;
    const std::string& url = *it->second;
    // Example: with a budget of 1000, a 400-byte URL used three times leaves 600, then 200, and
    // the third use is counted as omitted. A failed read is not counted.
    if (url.size() > m_budget) {
        count_omitted();
        return std::nullopt;
    }
    m_budget -= url.size();
    // The view points into the cache map's value; an unordered_map keeps references to its
    // elements valid across later inserts.
    return std::string_view(url);
}

std::optional<std::string> Inliner::text(std::string_view name) const {
    // No name check is made here beyond what the source itself enforces.
    const auto bytes = m_source.read(name);
    if (!bytes || bytes->size() > TEXT_LIMIT) return std::nullopt;
    return net_guard::utf8_lossy(*bytes);
}

}  // namespace tessel::quicklook
