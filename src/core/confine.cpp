#include "core/confine.hpp"

#include <optional>
#include <system_error>

namespace tessel::confine {
namespace fs = std::filesystem;
namespace {

std::unexpected<Error> refuse_dest() { return fail(DEST_REFUSED); }
std::unexpected<Error> refuse_file() { return fail(NOT_IN_NOTES); }

std::vector<fs::path> canonical_roots(const std::vector<fs::path>& roots) {
    std::vector<fs::path> out;
    for (const auto& root : roots) {
        std::error_code ec;
        auto canonical = fs::canonical(root, ec);
        if (!ec) out.push_back(std::move(canonical));
    }
    return out;
}

bool folder_inside_any(const fs::path& canonical, const std::vector<fs::path>& roots) {
    std::error_code ec;
    if (!fs::is_directory(canonical, ec) || ec) return false;
    for (const auto& root : roots) {
        if (is_inside(canonical, root)) return true;
    }
    return false;
}

// The destination as plain names below "/": "." and empty elements say nothing;
// false when a ".." stands anywhere, even where it would land inside a root.
bool plain_names(const fs::path& dest, std::vector<fs::path>& names) {
    for (auto it = dest.begin(); it != dest.end(); ++it) {
        if (it == dest.begin() && *it == dest.root_path()) continue;
        if (*it == "..") return false;
        if (it->empty() || *it == "." || *it == "/") continue;
        names.push_back(*it);
    }
    return true;
}

// How many leading names make the nearest existing ancestor; existence follows
// links, so a dangling link counts as missing. None when not even "/" exists.
std::optional<std::size_t> present_prefix(const fs::path& root_path, const std::vector<fs::path>& names) {
    for (std::size_t present = names.size();; --present) {
        fs::path ancestor = root_path;
        for (std::size_t i = 0; i < present; ++i) ancestor /= names[i];
        std::error_code ec;
        if (fs::exists(ancestor, ec) && !ec) return present;
        if (present == 0) return std::nullopt;
    }
}

// Without following a link: a link is refused wherever it points.
bool plain_file(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(status);
}

}  // namespace

bool is_inside(const fs::path& canonical_path, const fs::path& canonical_root) {
    auto p = canonical_path.begin();
    for (auto r = canonical_root.begin(); r != canonical_root.end(); ++r) {
        // A trailing separator shows up as an empty last element; it adds nothing.
        if (r->empty()) continue;
        if (p == canonical_path.end() || *p != *r) return false;
        ++p;
    }
    return true;
}

Result<fs::path> folder(const fs::path& dest, const std::vector<fs::path>& roots) {
    if (!dest.is_absolute()) return refuse_dest();
    std::vector<fs::path> names;
    if (!plain_names(dest, names)) return refuse_dest();

    const auto canonical = canonical_roots(roots);
    if (canonical.empty()) return refuse_dest();

    const auto present = present_prefix(dest.root_path(), names);
    if (!present) return refuse_dest();
    fs::path ancestor = dest.root_path();
    for (std::size_t i = 0; i < *present; ++i) ancestor /= names[i];

    std::error_code ec;
    auto canonical_ancestor = fs::canonical(ancestor, ec);
    if (ec) return refuse_dest();
    if (!folder_inside_any(canonical_ancestor, canonical)) return refuse_dest();

    fs::path target = canonical_ancestor;
    for (std::size_t i = *present; i < names.size(); ++i) target /= names[i];
    if (*present < names.size()) {
        fs::create_directories(target, ec);
        if (ec) return fail("Couldn't create the download folder (" + ec.message() + ")");
    }

    // Test again what now stands there: a link or folder swapped in between the
    // first test and the creation is caught here.
    auto created = fs::canonical(target, ec);
    if (ec) return refuse_dest();
    if (!folder_inside_any(created, canonical)) return refuse_dest();
    return created;
}

Result<fs::path> existing_file(const fs::path& file, const std::vector<fs::path>& roots) {
    if (!file.is_absolute()) return refuse_file();
    for (const auto& part : file) {
        if (part == "..") return refuse_file();
    }
    if (!file.has_filename() || !file.has_parent_path() || file.parent_path() == file) return refuse_file();
    const auto name = file.filename();
    if (name == ".") return refuse_file();
    if (!plain_file(file)) return refuse_file();

    auto parent = folder(file.parent_path(), roots);
    if (!parent) return refuse_file();

    auto confined = *parent / name;
    if (!plain_file(confined)) return refuse_file();
    return confined;
}

Result<fs::path> relative_name(std::string_view rel) {
    if (rel.empty() || rel.find('\0') != std::string_view::npos) return refuse_file();
    fs::path relative{std::string(rel)};
    if (relative.has_root_path()) return refuse_file();
    bool first = true;
    for (const auto& part : relative) {
        if (part == ".." || (first && part == ".")) return refuse_file();
        first = false;
    }
    return relative;
}

}  // namespace tessel::confine
