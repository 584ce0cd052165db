#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "canvas/canvas.hpp"
#include "canvas/hosts.hpp"
#include "core/ascii.hpp"
#include "core/atomic_file.hpp"
#include "core/names.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "net_guard/text.hpp"
#include "secrets/secrets.hpp"
#include "settings/settings.hpp"

namespace tessel::canvas {
namespace {

namespace fs = std::filesystem;

bool ends_with_label(std::string_view host, std::string_view domain) {
    return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::string write_error(int err) { return "Couldn't write the file (" + std::string(std::strerror(err)) + ")"; }

// A decimal whole number, as Content-Length should be.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
}

bool is_reserved_device_name(std::string_view stem) {
    const std::string upper = [&] {
        std::string s(stem);
        for (char& c : s) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return s;
    }();
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' && upper[3] <= '9';
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and reports the system's error, if any.
    int close_now() {
        const int rc = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return rc == 0 ? 0 : errno;
    }
};

}  // namespace

std::string numbered_name(std::string_view name, std::string_view suffix) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + "-" + std::string(suffix);
    return std::string(name.substr(0, dot)) + "-" + std::string(suffix) + std::string(name.substr(dot));
}

Result<fs::path> place_at_free_name(const fs::path& part, const fs::path& folder, const std::string& name) {
    // Each try moves the finished file in only while the name is free, so a
    // file that appears meanwhile, or a second download, is never replaced.
    auto attempt = [&](const std::string& candidate) -> std::optional<Result<fs::path>> {
        const fs::path target = folder / candidate;
        const int err = atomic_file::place_new(part, target);
        if (err == 0) return Result<fs::path>(target);
        if (err == EEXIST) return std::nullopt;
        return Result<fs::path>(fail(write_error(err)));
    };
    if (auto done = attempt(name)) return *done;
    for (int n = 2; n <= 99; ++n)
        if (auto done = attempt(numbered_name(name, std::to_string(n)))) return *done;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    if (auto done = attempt(numbered_name(name, std::to_string(ms)))) return *done;
    return fail(write_error(EEXIST));
}

OrderedJson to_json(const DownloadResult& result) {
    OrderedJson out = OrderedJson::object();
    out["path"] = result.path;
    out["bytes"] = result.bytes;
    out["content_type"] = result.content_type;
    return out;
}

bool allowed_download_host(std::string_view host, std::string_view canvas_host) {
    const std::string h = ascii::lower(host);
    if (h.empty()) return false;
    if (h == ascii::lower(canvas_host) || allowed_canvas_host(h)) return true;
    for (const char* domain : {USER_CONTENT_DOMAIN, FILE_GATEWAY_DOMAIN, OBJECT_STORAGE_DOMAIN, CDN_DOMAIN}) {
        if (ends_with_label(h, domain)) return true;
    }
    return false;
}

Result<void> download_url_ok(const net_guard::Url& url, std::string_view canvas_host) {
    if (url.host.empty()) return fail(UNEXPECTED_HOST);
    if (url.scheme == "https" && url.username.empty() && !url.password && allowed_download_host(url.host, canvas_host)) return {};
    return fail(std::string(UNEXPECTED_HOST) + " (" + url.bare_host() + ")");
}

Result<void> refuse_symlink(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    // Named for what it is: the folder itself is fine, so blaming the
    // destination would send the student looking in the wrong place.
    if (S_ISLNK(st.st_mode))
        return fail("A link named " + path.filename().string() +
                    " stands where the download would go, and Tessel never writes through a link.");
    return {};
}

std::string sanitize_filename(std::string_view raw, std::uint64_t file_id) {
    const std::string valid = net_guard::utf8_lossy(raw);
    // No control characters and no separators; nothing that disguises the name.
    std::string kept;
    for (std::size_t at = 0; at < valid.size();) {
        const std::size_t start = at;
        const char32_t c = net_guard::next_code_point(valid, at);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '/' || c == '\\') continue;
        kept.append(valid, start, at - start);
    }
    kept = core::drop_disguises(kept);
    // Runs of dots become one.
    std::string name;
    for (char c : kept) {
        if (c == '.' && !name.empty() && name.back() == '.') continue;
        name += c;
    }
    // No dots or white space at either end; inside, the name stays as Canvas
    // shows it ("report .pdf" keeps its space).
    auto trims = [](char32_t c) { return c == '.' || net_guard::is_unicode_space(c); };
    auto trim_end_while = [](std::string& text, auto&& drops) {
        while (!text.empty()) {
            std::size_t begin = text.size() - 1;
            while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
            std::size_t probe = begin;
            if (!drops(net_guard::next_code_point(text, probe))) break;
            text.resize(begin);
        }
    };
    auto trim_end = [&](std::string& text) { trim_end_while(text, trims); };
    auto trim_space_end = [&](std::string& text) { trim_end_while(text, net_guard::is_unicode_space); };
    {
        std::size_t start = 0;
        while (start < name.size()) {
            std::size_t next = start;
            if (!trims(net_guard::next_code_point(name, next))) break;
            start = next;
        }
        name.erase(0, start);
        trim_end(name);
    }
    // At most 150 bytes, keeping a short extension. The stem is cut on a
    // whole character and loses the white space it then ends with; a dot it
    // ends with stays, as does a device name's "_" added after the cut, so a
    // long name may take 151 bytes, within what Linux takes.
    if (name.size() > 150) {
        std::string stem = name, ext;
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot >= 1 && name.size() - dot <= 12) {
            stem = name.substr(0, dot);
            ext = name.substr(dot);
        }
        stem = core::cut_whole(stem, 150 - ext.size());
        trim_space_end(stem);
        // Only a stem whose first character alone passes the limit (a long
        // run of combining marks) is cut to nothing; it never leaves a name
        // that hides itself behind its dot.
        name = stem.empty() ? "file-" + std::to_string(file_id) + ext : stem + ext;
    }
    // The device names are the part before the first dot, as a whole.
    if (is_reserved_device_name(std::string_view(name).substr(0, name.find('.')))) name = "_" + name;
    if (name.empty()) name = "file-" + std::to_string(file_id);
    return name;
}

Result<PartFile> open_part_file(const fs::path& folder, std::string_view name) {
    // Hidden, so the folder walks pass it by, and named as every temporary
    // file of ours is, with this process's id: one that a crash or a kill
    // cut short is cleared by the next walk or start once the process is
    // gone. The random number makes it a name no student file has, and
    // creating it exclusively means that even one that has it is never
    // opened, let alone removed.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    const std::string pid = std::to_string(::getpid());
    for (int tries = 0;; ++tries) {
        const std::string number = std::to_string(gen() % 10'000'000'000ULL);
        fs::path path = folder / ("." + std::string(name) + ".tmp-" + pid + "-" + number);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return PartFile{std::move(path), fd};
        if (errno != EEXIST || tries == 7) return fail(write_error(errno));
    }
}

namespace {

// What Canvas says of a file before it is fetched.
struct FileMeta {
    std::string link;
    std::string name;
    std::string content_type;
};

Result<FileMeta> file_meta(const std::string& token, const net_guard::Url& base_url, std::uint64_t file_id,
                           const std::optional<std::string>& filename, const DownloadLimits& limits) {
    const std::string id = std::to_string(file_id);
    auto meta = request(token, "GET", "/api/v1/files/" + id, {}, base_url);
    if (!meta) return std::unexpected(meta.error());
    if (meta->status == 401) return fail(TOKEN_REJECTED);
    if (meta->status < 200 || meta->status > 299) {
        return fail("Canvas returned " + std::to_string(meta->status) + " for files/" + id);
    }
    const OrderedJson& body = meta->body;
    auto member = [&](const char* key) -> const OrderedJson* {
        if (!body.is_object()) return nullptr;
        auto it = body.find(key);
        return it == body.end() ? nullptr : &*it;
    };
    auto text_member = [&](const char* key) -> std::optional<std::string> {
        const OrderedJson* v = member(key);
        if (v == nullptr || !v->is_string()) return std::nullopt;
        return v->get<std::string>();
    };
    const OrderedJson* locked = member("locked");
    const auto link = text_member("url");
    if ((locked != nullptr && locked->is_boolean() && locked->get<bool>()) || !link || link->empty()) return fail(FILE_LOCKED);
    if (const OrderedJson* size = member("size"); size != nullptr && size->is_number_integer()) {
        if (size->is_number_unsigned() && size->get<std::uint64_t>() > limits.max_bytes) return fail(FILE_TOO_LARGE);
    }
    FileMeta out;
    out.link = *link;
    out.name = sanitize_filename(filename ? *filename : text_member("display_name").value_or(""), file_id);
    out.content_type = text_member("content-type").value_or("");
    return out;
}

// One request of the download: the head either redirects, fails or opens the
// part file, and the body is written into it within the size limit.
class Hop {
public:
    Hop(const fs::path& folder, const std::string& name, const DownloadLimits& limits, std::string& content_type)
        : folder(folder), name(name), limits(limits), content_type(content_type) {}

    const fs::path& folder;
    const std::string& name;
    const DownloadLimits& limits;
    std::string& content_type;

    std::optional<std::string> failure;
    std::optional<long> redirect_status;
    std::optional<std::string> location;
    Fd file;
    fs::path part;  // the temporary file, once opened
    std::uint64_t total = 0;

    bool on_head(const net::ResponseHead& head) {
        if (head.status >= 300 && head.status <= 399) {
            redirect_status = head.status;
            location = header_str(head.headers, "Location");
            return false;
        }
        if (head.status < 200 || head.status > 399) {
            failure = "Canvas returned " + std::to_string(head.status) + " for the file download";
            return false;
        }
        if (auto length = head.header("Content-Length")) {
            if (auto n = decimal(*length); n && *n > limits.max_bytes) {
                failure = FILE_TOO_LARGE;
                return false;
            }
        }
        if (auto type = header_str(head.headers, "Content-Type")) content_type = *type;
        // A link named like the file is never written through. A file or a
        // folder of that name is the student's and stays: the download takes
        // a numbered name beside it once it is complete.
        if (auto ok = refuse_symlink(folder / name); !ok) {
            failure = ok.error().message;
            return false;
        }
        auto opened = open_part_file(folder, name);
        if (!opened) {
            failure = opened.error().message;
            return false;
        }
        part = std::move(opened->path);
        file.fd = opened->fd;
        return true;
    }

    bool on_chunk(std::string_view chunk) {
        if (file.fd < 0) return true;
        total += chunk.size();
        if (total > limits.max_bytes) {
            failure = FILE_TOO_LARGE;
            return false;
        }
        while (!chunk.empty()) {
            const ssize_t n = ::write(file.fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure = write_error(n < 0 ? errno : EIO);
                return false;
            }
            chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
};

}  // namespace

Result<DownloadResult> download(const std::string& token, const net_guard::Url& base_url, std::uint64_t file_id,
                                const fs::path& dest_dir, const std::optional<std::string>& filename,
                                const std::vector<fs::path>& roots, const DownloadLimits& limits) {
    auto folder = confine::folder(dest_dir, roots);
    if (!folder) return std::unexpected(folder.error());
    const std::string canvas_host = base_url.host;
    const std::string id = std::to_string(file_id);

    auto meta = file_meta(token, base_url, file_id, filename, limits);
    if (!meta) return std::unexpected(meta.error());
    const std::string& name = meta->name;
    std::string content_type = meta->content_type;

    auto client = net::client_builder().read_limit(limits.read_limit).build();
    if (!client) return std::unexpected(client.error());
    auto current = net_guard::parse(meta->link);
    if (!current) return fail(UNEXPECTED_HOST);

    const auto started = std::chrono::steady_clock::now();
    int redirects = 0;

    while (true) {
        if (auto ok = download_url_ok(*current, canvas_host); !ok) return std::unexpected(ok.error());
        const std::string hop_host = current->bare_host();

        Hop hop(*folder, name, limits, content_type);
        net::HeadFn on_head = [&](const net::ResponseHead& h) { return hop.on_head(h); };
        net::ChunkFn on_chunk = [&](std::string_view chunk) { return hop.on_chunk(chunk); };
        net::Request req;
        req.url = current->text();
        auto head = client->stream(req, on_head, on_chunk);
        const bool opened = hop.file.fd >= 0;
        auto discard = [&] {
            hop.file.close_now();
            ::unlink(hop.part.c_str());
        };
        if (hop.failure) {
            if (opened) discard();
            return fail(*hop.failure);
        }
        if (!head) {
            if (opened) discard();
            return fail("Couldn't reach " + hop_host + " (" + net::reason(head.error()) + ")");
        }
        if (hop.redirect_status) {
            const std::string status_error =
                "Canvas returned " + std::to_string(*hop.redirect_status) + " for the file download";
            if (!hop.location) return fail(status_error);
            if (++redirects > MAX_DOWNLOAD_REDIRECTS) return fail(status_error);
            auto next = net_guard::resolve(*current, *hop.location);
            if (!next) return fail(UNEXPECTED_HOST);
            current = std::move(next);
            continue;
        }
        if (!opened) {
            // A 2xx whose head never reached the callback cannot happen; be safe.
            return fail("Canvas returned " + std::to_string(head->status) + " for the file download");
        }
        if (const int err = hop.file.close_now(); err != 0) {
            ::unlink(hop.part.c_str());
            return fail(write_error(err));
        }
        // Whoever chose the name, a file or folder already there is the
        // student's and stays: the download takes the first free numbered
        // name instead.
        auto placed = place_at_free_name(hop.part, *folder, name);
        if (!placed) {
            // Told it failed, the student has nothing to pick up from a hidden
            // temporary file, so it does not stay behind either.
            ::unlink(hop.part.c_str());
            return std::unexpected(placed.error());
        }

        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        log::info("canvas", "GET files/" + id + " download 200 " + std::to_string(elapsed.count()) + "ms " + std::to_string(hop.total) + "B");
        return DownloadResult{placed->string(), hop.total, content_type};
    }
}

Result<DownloadResult> canvas_download(std::uint64_t file_id, const std::string& dest_dir,
                                       const std::optional<std::string>& filename) {
    auto base = parse_base_url(settings::load().canvas_base_url);
    if (!base) return std::unexpected(base.error());
    auto token = secrets::get(secrets::CANVAS_TOKEN);
    if (!token) return std::unexpected(token.error());
    if (!*token) return fail(NO_TOKEN);
    std::vector<fs::path> roots;
    if (auto vault = settings::vault_root()) roots.push_back(*vault);
    if (auto data = paths::app_data()) roots.push_back(*data);
    return download(**token, *base, file_id, dest_dir, filename, roots);
}

}  // namespace tessel::canvas
