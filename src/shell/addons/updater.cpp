/*
 * Finds and installs signed updates of the running program. `check` tries each configured https
 * endpoint in turn; `parse_release_manifest` validates the JSON and this platform's entry (an
 * https address and a Base64 minisign signature), and a `Release` is answered only when its
 * version is newer. `download_and_install` first parses the key and signature and requires the
 * trusted comment to name the version. It then streams the archive into a `.part` file beside the
 * program, following https redirects, and verifies the signature over that file's digest. Finally
 * `install_program` inflates the single gzip'd ELF program into another temporary file and renames
 * it over the target; `m_installing` allows only one download at a time.
 */
#include "shell/addons/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "core/atomic_file.hpp"
#include "net/client.hpp"
#include "shell/addons/minisign.hpp"

namespace tessel::shell::addons {
namespace fs = std::filesystem;
namespace {

// A manifest is three levels deep; far less than the general limit.
constexpr std::size_t MAX_MANIFEST_DEPTH = 16;
// This counts requests: with `hop + 1 >= MAX_REDIRECTS`, four redirects are followed and a fifth
// is refused.
constexpr int MAX_REDIRECTS = 5;
constexpr std::size_t MAX_URL = 4096;
constexpr std::size_t MAX_TEXT_FIELD = 64 * 1024;
// Progress is handed on in pieces of at least this size (or this often), so
// a large download does not flood the page with a message per network read.
constexpr std::uint64_t PROGRESS_STEP = 256 * 1024;
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);

std::string errno_text(int err) { return std::strerror(err); }

std::string megabytes(std::uint64_t bytes) {
    // Units are truncated: 1.5 MiB prints as "1 MB", and 500 bytes as "0 KB".
    if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MB";
    return std::to_string(bytes >> 10) + " KB";
}

// A temporary file of ours beside the program, removed unless kept.
class TempFile {
public:
    static Result<TempFile> create(const fs::path& dir, const char* suffix) {
        // `mkostemps` replaces the XXXXXX with unique characters and keeps `suffix` after them,
        // and the leading dot keeps the file hidden.
        std::string pattern = (dir / ".tessel-update-XXXXXX").string() + suffix;
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        // The suffix length tells `mkostemps` where the Xs end; the file is created exclusively,
        // so an existing name is never reused.
        int fd = ::mkostemps(buf.data(), static_cast<int>(std::strlen(suffix)), O_CLOEXEC);
        if (fd < 0)
            return fail("Tessel could not write to its own folder to install the update (" + errno_text(errno) + ").");
        return TempFile(fd, fs::path(buf.data()));
    }
    // The source's descriptor is set to -1 so that its destructor closes nothing.
    TempFile(TempFile&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) { other.m_fd = -1; }
    TempFile& operator=(TempFile&&) = delete;
    // Every early return that destroys a `TempFile` removes its file, unless `forget` cleared the
    // path first.
    ~TempFile() {
        close();
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    int fd() const { return m_fd; }
    const fs::path& path() const { return m_path; }
    // The result of `::close` is passed back so callers can catch a write error reported only at
    // close; a second call does nothing.
    int close() {
        int rc = 0;
        if (m_fd >= 0) rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }
    // The file now lives on under another name; nothing is removed.
    void forget() { m_path.clear(); }

private:
    TempFile(int fd, fs::path path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd = -1;
    fs::path m_path;
};

Result<Json> parse_manifest(std::string_view body) {
    // Depth is checked on the raw text before `parse_json` runs at all.
    if (nests_deeper_than(body, MAX_MANIFEST_DEPTH))
        return fail("The update manifest could not be parsed: it is nested too deeply.");
    auto value = parse_json(body);
    // Both an empty result and a discarded value count as unparseable.
    if (!value || value->is_discarded()) return fail("The update manifest could not be parsed as JSON.");
    return value;
}

// An optional text field: absent or null gives nothing.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    auto it = object.find(key);
    // A null value is treated like an absent one.
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string())
        return fail(std::string("The update manifest has an invalid type for `") + key + "`: it must be a text.");
    auto text = it->get<std::string>();
    if (text.size() > MAX_TEXT_FIELD)
        return fail(std::string("The update manifest's `") + key + "` is too long to parse.");
    return std::optional<std::string>(std::move(text));
}

Result<std::string> required_text(const Json& object, const char* key, const std::string& where) {
    // An absent key has its own message. A present null gets the type message below, because
    // `optional_text` returns nothing for it.
    if (!object.contains(key)) return fail("The update manifest is missing field `" + std::string(key) + "`" + where + ".");
    auto text = optional_text(object, key);
    if (!text) return std::unexpected(text.error());
    if (!*text) return fail("The update manifest has an invalid type for `" + std::string(key) + "`: it must be a text.");
    return std::move(**text);
}

Result<std::string> decode_signature(const std::string& base64) {
    // Decoded Base64 is never longer than its text, so the input's size is enough room.
    std::vector<unsigned char> out(base64.size());
    std::size_t written = 0;
    const char* end = nullptr;
    // The input must be non-empty, and `end` must reach the end of the input, so trailing
    // characters that are not Base64 are refused too.
    if (sodium_init() < 0 || base64.empty() ||
        sodium_base642bin(out.data(), out.size(), base64.data(), base64.size(), nullptr, &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != base64.data() + base64.size())
        return fail("The update's signature is not a valid minisign signature (it is not Base64 text).");
    return std::string(reinterpret_cast<const char*>(out.data()), written);
}

// Redirects are followed only to absolute https addresses; the signature, not
// the host, is what makes an archive trusted.
std::optional<std::string> redirect_target(const net::ResponseHead& head) {
    // A non-redirect status gives nullopt, and the response is handled as it is.
    if (head.status != 301 && head.status != 302 && head.status != 303 && head.status != 307 && head.status != 308)
        return std::nullopt;
    auto location = head.header("Location");
    // An empty string marks a redirect that is refused (no Location, not https, or too long), and
    // `download_and_install` fails on it instead of following it.
    if (!location || !location->starts_with("https://") || location->size() > MAX_URL) return std::string();
    return *location;
}

// The signed comment must name the offered version as a word of its own
// ("tessel 0.7.0"): the signature then vouches for the version as well as the
// bytes, so an older archive, genuinely signed, cannot be offered as a newer one.
bool comment_names_version(std::string_view comment, std::string_view version) {
    std::size_t i = 0;
    // Words are split on spaces and tabs and must match exactly. For example, "tessel 0.7.0" names
    // "0.7.0", but "tessel 0.7.01" does not.
    while (i < comment.size()) {
        while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
        std::size_t end = i;
        while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
        if (end > i && comment.substr(i, end - i) == version) return true;
        i = end;
    }
    return false;
}

net::ClientBuilder builder_for(const UpdaterOptions& options) {
    // `check` and the download both build their clients here, so they share the CA setting.
    auto b = net::client_builder();
    if (options.trust_only_ca) b.trust_only_ca(*options.trust_only_ca);
    return b;
}

}  // namespace

// The key looked up in the manifest's `platforms` object, fixed at compile time.
std::string update_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

Result<Release> parse_release_manifest(std::string_view body, const std::string& platform) {
    auto parsed = parse_manifest(body);
    if (!parsed) return std::unexpected(parsed.error());
    const Json& doc = *parsed;
    if (!doc.is_object()) return fail("The update manifest could not be parsed: it is not a JSON object.");
    Release r;
    r.raw = doc;
    auto version = required_text(doc, "version", "");
    if (!version) return std::unexpected(version.error());
    // The version must parse as semver here; `check` relies on this when it dereferences the
    // parsed offered version without testing it.
    if (!manifest::parse_semver(*version))
        return fail("The update manifest's version \"" + version->substr(0, 64) + "\" is not a semver version.");
    r.version = std::move(*version);
    auto notes = optional_text(doc, "notes");
    if (!notes) return std::unexpected(notes.error());
    r.notes = std::move(*notes);
    auto date = optional_text(doc, "pub_date");
    if (!date) return std::unexpected(date.error());
    r.date = std::move(*date);

    auto platforms = doc.find("platforms");
    if (platforms == doc.end()) return fail("The update manifest is missing field `platforms`.");
    if (!platforms->is_object())
        return fail("The update manifest has an invalid type for `platforms`: it must be an object.");
    // Only this platform's entry is examined; other entries may hold anything.
    auto entry = platforms->find(platform);
    if (entry == platforms->end())
        return fail("The platform `" + platform + "` was not found in the response `platforms` object.");
    if (!entry->is_object())
        return fail("The update manifest has an invalid type for `" + platform + "`: it must be an object.");
    auto url = required_text(*entry, "url", " for " + platform);
    if (!url) return std::unexpected(url.error());
    if (!url->starts_with("https://") || url->size() > MAX_URL)
        return fail("The update manifest's archive address could not be parsed as an https address.");
    r.url = std::move(*url);
    // An absent signature and a null signature get the same message.
    if (!entry->contains("signature")) return fail("The update manifest names no signature for " + platform + ".");
    auto signature = optional_text(*entry, "signature");
    if (!signature) return std::unexpected(signature.error());
    if (!*signature) return fail("The update manifest names no signature for " + platform + ".");
    auto text = decode_signature(**signature);
    if (!text) return std::unexpected(text.error());
    // Read now so a malformed signature is reported before anything is downloaded.
    if (auto sig = minisign::parse_signature(*text); !sig) return std::unexpected(sig.error());
    r.signature = std::move(*text);
    return r;
}

Result<void> install_program(const fs::path& archive, const fs::path& target, std::uint64_t max_program_bytes) {
    struct stat st{};
    // `lstat` requires the target itself to be a regular file, not a link; its mode is copied onto
    // the new program later.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("Tessel could not find its own program file to install the update over.");
    int in = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return fail("The update archive could not be extracted (" + errno_text(errno) + ").");
    // Closes the archive descriptor on every return.
    struct InClose {
        int fd;
        ~InClose() { ::close(fd); }
    } in_close{in};
    // The temporary file is made in the target's folder so that the final rename stays within one
    // file system.
    auto out = TempFile::create(target.parent_path(), "");
    if (!out) return std::unexpected(out.error());

    z_stream z{};
    // `16 + MAX_WBITS` makes zlib decode only gzip data, with the largest window.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("The update archive could not be extracted (zlib).");
    struct ZEnd {
        z_stream* z;
        ~ZEnd() { inflateEnd(z); }
    } z_end{&z};

    std::vector<unsigned char> inbuf(1 << 16), outbuf(1 << 17);
    std::uint64_t written = 0;
    // Collects the first four output bytes for the ELF check after the loop.
    unsigned char magic[4] = {};
    bool ended = false;
    while (!ended) {
        ssize_t n = ::read(in, inbuf.data(), inbuf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("The update archive could not be extracted (" + errno_text(errno) + ").");
        // Input that ends before `Z_STREAM_END` means the archive is cut short.
        if (n == 0) return fail("The update archive could not be extracted: it ends too early.");
        z.next_in = inbuf.data();
        z.avail_in = static_cast<uInt>(n);
        while (z.avail_in > 0 && !ended) {
            z.next_out = outbuf.data();
            z.avail_out = static_cast<uInt>(outbuf.size());
            int rc = inflate(&z, Z_NO_FLUSH);
            // `Z_BUF_ERROR` is not fatal here: it only means no progress was possible with the
            // current buffers.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return fail(std::string("The update archive could not be extracted (") + (z.msg ? z.msg : "bad data") + ").");
            std::size_t produced = outbuf.size() - z.avail_out;
            // The limit is checked before writing, so the file on disk never grows past
            // `max_program_bytes`.
            if (written + produced > max_program_bytes)
                return fail("The update archive could not be extracted: the program in it is larger than " +
                            megabytes(max_program_bytes) + ".");
            // Copies only the bytes still missing from the first four. For example, with `written`
            // at 2, `outbuf[0]` and `outbuf[1]` go to `magic[2]` and `magic[3]`.
            for (std::size_t i = 0; i < produced && written + i < 4; ++i) magic[written + i] = outbuf[i];
            if (int err = atomic_file::write_all(out->fd(), {reinterpret_cast<const char*>(outbuf.data()), produced}))
                return fail("Tessel could not write the update into its folder to install it (" + errno_text(err) + ").");
            written += produced;
            if (rc == Z_STREAM_END) ended = true;
            else if (rc == Z_BUF_ERROR && produced == 0) break;  // needs more input
        }
        if (ended) {
            // Anything after the one compressed program is not ours to install.
            bool extra = z.avail_in > 0;
            // This reads once; it only loops again when the read is interrupted.
            while (!extra) {
                ssize_t more = ::read(in, inbuf.data(), inbuf.size());
                if (more < 0 && errno == EINTR) continue;
                if (more < 0) return fail("The update archive could not be extracted (" + errno_text(errno) + ").");
                extra = more > 0;
                break;
            }
            if (extra) return fail("The update archive could not be extracted: it holds more than one program.");
        }
    }
    if (written < 4 || std::memcmp(magic, "\x7f" "ELF", 4) != 0)
        return fail("The update archive could not be extracted: it does not hold a Linux program.");
    // The permission bits come from the old program. `fsync` puts the new content on disk before
    // it takes the program's name.
    if (::fchmod(out->fd(), st.st_mode & 0777) != 0 || ::fsync(out->fd()) != 0)
        return fail("The update could not be installed (" + errno_text(errno) + ").");
    if (out->close() != 0) return fail("The update could not be installed (" + errno_text(errno) + ").");
    if (::rename(out->path().c_str(), target.c_str()) != 0)
        return fail("The update could not be installed (" + errno_text(errno) + ").");
    // The file now is the program, so the destructor must not unlink it.
    out->forget();
    // The rename itself reaches the disk with the folder.
    if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

Updater::Updater(UpdaterOptions options) : m_options(std::move(options)) {}

// An empty optional means the offered version is not newer than the running one.
Result<std::optional<Release>> Updater::check(std::chrono::milliseconds limit) const {
    if (m_options.endpoints.empty()) return fail("This build does not have any endpoints to check for updates.");
    auto current = manifest::parse_semver(m_options.current_version);
    if (!current) return fail("The running version \"" + m_options.current_version + "\" is not a semver version.");
    // One client, with the given overall limit, serves every endpoint.
    auto client = builder_for(m_options).overall_limit(limit).build();
    if (!client) return fail("Could not fetch the update manifest: " + client.error().message);

    // Holds the latest endpoint's failure, which is answered when no endpoint yields a manifest.
    Error last{"Could not fetch the update manifest."};
    for (const auto& endpoint : m_options.endpoints) {
        // A non-https endpoint is skipped, and the next one is tried.
        if (!endpoint.starts_with("https://")) {
            last = Error{"The update endpoint is insecure: updates are only fetched over a secure protocol (https)."};
            continue;
        }
        net::Request request;
        request.url = endpoint;
        request.headers.push_back({"Accept", "application/json"});
        long status = 0;
        bool too_big = false;
        std::string body;
        auto sent = client->stream(
            request,
            [&](const net::ResponseHead& head) {
                status = head.status;
                // Returning false for a non-200 status stops the body from being read.
                return status == 200;
            },
            [&](std::string_view chunk) {
                if (body.size() + chunk.size() > m_options.max_manifest_bytes) {
                    too_big = true;
                    return false;
                }
                body.append(chunk);
                return true;
            });
        if (!sent) {
            last = Error{"Could not fetch the update manifest: " + net::reason(sent.error()) + "."};
            continue;
        }
        // A non-200 status moves on to the next endpoint.
        if (status != 200) {
            last = Error{"Could not fetch a valid release JSON from the update server (HTTP status " +
                         std::to_string(status) + ")."};
            continue;
        }
        // From here on, an oversized or invalid manifest ends the check without trying further
        // endpoints.
        if (too_big)
            return fail("The update manifest is larger than " + std::to_string(m_options.max_manifest_bytes / 1024) +
                        " KB, so Tessel did not parse it.");
        auto release = parse_release_manifest(body, m_options.platform);
        if (!release) return std::unexpected(release.error());
        auto offered = manifest::parse_semver(release->version);
        // An equal or older offered version means no update; `*offered` is sound because
        // `parse_release_manifest` already required semver.
        if (manifest::compare(*offered, *current) <= 0) return std::optional<Release>{};
        release->current_version = m_options.current_version;
        return std::optional<Release>(std::move(*release));
    }
    return std::unexpected(last);
}

Result<void> Updater::download_and_install(const Release& release, const ProgressFn& progress) {
    // `exchange` returns the previous value, and true means another call is running. `done` clears
    // the flag on every return.
    if (m_installing.exchange(true)) return fail("An update is already being downloaded.");
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{m_installing};

    // Both halves of the signature check are read before a byte is fetched.
    auto key = minisign::parse_public_key(m_options.pubkey);
    if (!key) return std::unexpected(key.error());
    auto signature = minisign::parse_signature(release.signature);
    if (!signature) return std::unexpected(signature.error());
    // Refused before a byte is fetched; the comment read here is the one the
    // full check below verifies, so nothing unverified is ever accepted.
    if (!comment_names_version(signature->trusted_comment, release.version))
        return fail("The update's signature does not name version " + release.version.substr(0, 64) +
                    " that the update server offers, so it may be an older build and was not installed.");
    // An absolute target is required, because its folder holds both temporary files.
    if (!m_options.target.is_absolute()) return fail("Tessel could not find its own program file to install the update over.");

    // The partial archive lives beside the program and is removed on any failure, when `archive`
    // is destroyed.
    auto archive = TempFile::create(m_options.target.parent_path(), ".part");
    if (!archive) return std::unexpected(archive.error());
    auto client = builder_for(m_options)
                      .overall_limit(m_options.download_overall_limit)
                      .read_limit(m_options.download_read_limit)
                      .build();
    if (!client) return fail("The update download could not start: " + client.error().message);

    std::string url = release.url;
    std::uint64_t received = 0;
    // Only a 200 response sets `announced` or adds to `received`, because redirects stop before
    // the length is read or any body arrives.
    std::optional<std::uint64_t> announced;
    for (int hop = 0;; ++hop) {
        long status = 0;
        std::optional<std::string> redirect;
        bool too_big = false;
        int write_error = 0;
        std::uint64_t pending = 0;
        auto last_sent = std::chrono::steady_clock::now();
        // Sends the bytes gathered so far as one progress event and restarts the interval timer.
        auto flush = [&] {
            if (pending == 0) return;
            DownloadEvent e;
            e.kind = DownloadEvent::Kind::progress;
            e.chunk_length = pending;
            pending = 0;
            last_sent = std::chrono::steady_clock::now();
            if (progress) progress(e);
        };
        net::Request request;
        request.url = url;
        auto sent = client->stream(
            request,
            [&](const net::ResponseHead& head) {
                status = head.status;
                // A redirect, even a refused one, stops this response; it is handled after the
                // stream returns.
                if ((redirect = redirect_target(head))) return false;
                if (status != 200) return false;
                if (auto length = head.header("Content-Length")) {
                    std::uint64_t n = 0;
                    auto [p, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
                    // The length is used only when the whole header parses as an unsigned number;
                    // otherwise `announced` stays unset, and no completeness check is made.
                    if (ec == std::errc{} && p == length->data() + length->size()) announced = n;
                }
                // An announced size over the limit is refused before any body byte is written.
                if (announced && *announced > m_options.max_archive_bytes) {
                    too_big = true;
                    return false;
                }
                DownloadEvent e;
                e.kind = DownloadEvent::Kind::started;
                e.content_length = announced;
                if (progress) progress(e);
                return true;
            },
            [&](std::string_view chunk) {
                // The running total enforces the limit even when there is no Content-Length.
                if (received + chunk.size() > m_options.max_archive_bytes) {
                    too_big = true;
                    return false;
                }
                if (int err = atomic_file::write_all(archive->fd(), chunk)) {
                    write_error = err;
                    return false;
                }
                received += chunk.size();
                pending += chunk.size();
                // Progress goes out every 256 KiB or every 100 ms, whichever comes first. For
                // example, 16 KiB chunks arriving quickly give one event per 16 chunks.
                if (pending >= PROGRESS_STEP || std::chrono::steady_clock::now() - last_sent >= PROGRESS_INTERVAL)
                    flush();
                return true;
            });
        // Any remainder is reported, even when the request failed.
        flush();
        if (!sent) return fail("The update download failed: " + net::reason(sent.error()) + ".");
        if (write_error != 0)
            return fail("Tessel could not write the update into its folder to install it (" + errno_text(write_error) + ").");
        if (too_big)
            return fail("The update archive is larger than the " + megabytes(m_options.max_archive_bytes) +
                        " that Tessel accepts.");
        if (redirect) {
            // An empty target is a refused redirect and fails at once.
            if (redirect->empty() || hop + 1 >= MAX_REDIRECTS)
                return fail("Could not fetch the update archive: the server sent it elsewhere too often or to an "
                            "address that is not https.");
            url = *redirect;
            continue;
        }
        if (status != 200)
            return fail("Could not fetch the update archive (HTTP status " + std::to_string(status) + ").");
        break;
    }
    // A body shorter or longer than its Content-Length is refused.
    if (announced && received != *announced)
        return fail("The update download stopped partway (" + std::to_string(received) + " of " +
                    std::to_string(*announced) + " bytes).");
    // The result of close is checked, because a deferred write error can surface there.
    if (archive->close() != 0)
        return fail("Tessel could not write the update into its folder to install it (" + errno_text(errno) + ").");
    if (progress) progress(DownloadEvent{DownloadEvent::Kind::finished, std::nullopt, 0});

    // The digest covers the file exactly as written, and installation follows only if
    // `minisign::verify` accepts it with the key.
    auto digest = minisign::digest_file(archive->path());
    if (!digest) return std::unexpected(digest.error());
    if (auto ok = minisign::verify(*key, *signature, *digest); !ok) return ok;
    return install_program(archive->path(), m_options.target, m_options.max_program_bytes);
}

}  // namespace tessel::shell::addons
