/*
 * Accepts a front-end path only when it is absolute, contains no "..", names a file, and is itself
 * a regular file rather than a link. Its folder is then resolved through canvas::confine_dest, and
 * the file is checked again under the resolved folder.
 */
#include "office/confine.hpp"

#include <system_error>

#include "canvas/confine.hpp"

namespace tessel::office {
namespace fs = std::filesystem;
namespace {

std::unexpected<Error> refuse() { return fail(NOT_IN_NOTES); }

// Without following a link: a link is refused wherever it points.
bool plain_file(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(status);
}

}  // namespace

Result<fs::path> confine_existing_file(const fs::path& file, const std::vector<fs::path>& roots) {
    if (!file.is_absolute()) return refuse();
    for (const auto& part : file) {
        if (part == "..") return refuse();
    }
    // Refuses the root and any path that ends in a separator.
    if (!file.has_filename() || !file.has_parent_path() || file.parent_path() == file) return refuse();
    const auto name = file.filename();
    if (name == ".") return refuse();
    if (!plain_file(file)) return refuse();

    auto folder = canvas::confine_dest(file.parent_path(), roots);
    if (!folder) return refuse();

    auto confined = *folder / name;
    // Checked again on the rebuilt path, since the resolved folder may differ from the one given.
    if (!plain_file(confined)) return refuse();
    return confined;
}

}  // namespace tessel::office
