#include "canvas/confine.hpp"

#include <system_error>

namespace tessel::canvas {
namespace fs = std::filesystem;
namespace {

std::unexpected<Error> refuse() { return fail(CONFINE_REFUSED); }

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

Result<fs::path> confine_dest(const fs::path& dest, const std::vector<fs::path>& roots) {
    if (!dest.is_absolute()) return refuse();
    // The destination as plain names below "/": "." and empty elements say nothing,
    // ".." is refused even where it would land inside a root.
    std::vector<fs::path> names;
    for (auto it = dest.begin(); it != dest.end(); ++it) {
        if (it == dest.begin() && *it == dest.root_path()) continue;
        if (*it == "..") return refuse();
        if (it->empty() || *it == "." || *it == "/") continue;
        names.push_back(*it);
    }

    const auto canonical = canonical_roots(roots);
    if (canonical.empty()) return refuse();

    // Nearest existing ancestor; existence follows links, so a dangling link counts as missing.
    std::size_t present = names.size();
    fs::path ancestor;
    for (;; --present) {
        ancestor = dest.root_path();
        for (std::size_t i = 0; i < present; ++i) ancestor /= names[i];
        std::error_code ec;
        if (fs::exists(ancestor, ec) && !ec) break;
        if (present == 0) return refuse();
    }

    std::error_code ec;
    auto canonical_ancestor = fs::canonical(ancestor, ec);
    if (ec) return refuse();
    if (!folder_inside_any(canonical_ancestor, canonical)) return refuse();

    fs::path target = canonical_ancestor;
    for (std::size_t i = present; i < names.size(); ++i) target /= names[i];
    if (present < names.size()) {
        fs::create_directories(target, ec);
        if (ec) return fail("Couldn't create the download folder (" + ec.message() + ")");
    }

    // Test again what now stands there: a link or folder swapped in between the
    // first test and the creation is caught here.
    auto created = fs::canonical(target, ec);
    if (ec) return refuse();
    if (!folder_inside_any(created, canonical)) return refuse();
    return created;
}

}  // namespace tessel::canvas
