/*
 * Decides which absolute paths the file add-on may touch. The constructor expands the manifest's
 * allow and deny entries into PathPattern lists with the folder variables filled in, and always
 * adds the grants file to the deny list. check validates a request by text first, then resolves
 * its links, refuses anything denied, and finally accepts it through an allow pattern or a dialog
 * grant. Grants live in m_granted under m_mutex: grant adds and saves them, granted copies them,
 * and restore merges saved ones back in.
 */
#include "shell/addons/file_scope.hpp"

#include <fstream>
#include <sstream>

#include "core/atomic_file.hpp"
#include "core/confine.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "manifest/grants.hpp"

namespace tessel::shell::addons {
namespace fs = std::filesystem;
namespace {

constexpr const char* MODULE = "fs";

// Only ASCII A–Z are lowered, so bytes of UTF-8 names always compare exactly.
char fold(char c, bool on) { return on && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same(std::string_view a, std::string_view b, bool case_fold) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i], case_fold) != fold(b[i], case_fold)) return false;
    return true;
}

// "*" any run of characters within one name, "?" one character.
bool name_glob(std::string_view p, std::string_view s, bool case_fold) { return manifest::glob_matches(p, s, case_fold); }

// Drops the root "/", "." and the empty part a trailing separator leaves, so "/home/u/" and
// "/home/u" both give {"home","u"}.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
        std::string s = c.string();
        if (s.empty() || s == "/" || s == ".") continue;
        out.push_back(std::move(s));
    }
    return out;
}

// Backtracking matcher. "**" tries every split point from ci to the end, so it covers zero or more
// components. Example: {"**","*.txt"} against {"a","b.txt"} fails when "**" takes nothing ("*.txt"
// vs "a"), then succeeds when it takes one.
bool rest_matches(const std::vector<std::string>& pat, size_t pi, const std::vector<std::string>& comps, size_t ci,
                  bool case_fold) {
    if (pi == pat.size()) return ci == comps.size();
    if (pat[pi] == "**") {
        for (size_t k = ci; k <= comps.size(); ++k)
            if (rest_matches(pat, pi + 1, comps, k, case_fold)) return true;
        return false;
    }
    // A plain glob part needs a component to consume; running out means no match.
    if (ci == comps.size()) return false;
    return name_glob(pat[pi], comps[ci], case_fold) && rest_matches(pat, pi + 1, comps, ci + 1, case_fold);
}

// The path without a trailing separator (the root stays "/").
fs::path tidy(const fs::path& p) {
    // lexically_normal keeps a trailing separator ("/a/b/" stays "/a/b/"). The loop strips it, so
    // == comparisons against grants and tidied bases agree.
    fs::path n = p.lexically_normal();
    std::string s = n.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

}  // namespace

Folders system_folders() {
    Folders f;
    f.app_data = paths::app_data();
    f.app_config = paths::app_config();
    f.app_cache = paths::app_cache();
    f.documents = paths::documents();
    f.home = paths::home();
    return f;
}

// The literal base must match the path's leading components, and the globs then start at the next
// component. Example: base /home/u with rest {"Notes","**"} matches /home/u/Notes as well as
// /home/u/Notes/x/y.md.
bool path_matches(const PathPattern& pattern, const fs::path& path, bool case_fold) {
    auto base = components(pattern.base);
    auto comps = components(path);
    if (comps.size() < base.size()) return false;
    for (size_t i = 0; i < base.size(); ++i)
        if (!same(base[i], comps[i], case_fold)) return false;
    return rest_matches(pattern.rest, 0, comps, base.size(), case_fold);
}

FileScope::FileScope(const manifest::Scope& scope, Folders folders, std::optional<fs::path> persist_file)
    : m_folders(std::move(folders)), m_persist_file(std::move(persist_file)) {
    m_allow = expand(scope.allow);
    std::vector<Json> deny = scope.deny;
    // When app_data is absent, expand drops this entry like any other $APPDATA entry.
    deny.push_back(Json{{"path", std::string("$APPDATA/") + GRANTS_FILE}});
    m_deny = expand(deny);
}

std::vector<PathPattern> FileScope::expand(const std::vector<Json>& entries) const {
    std::vector<PathPattern> out;
    for (const auto& entry : entries) {
        // Malformed entries are skipped silently rather than failing the whole scope.
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
        std::string text = entry["path"].get<std::string>();
        std::optional<fs::path> base = fs::path("/");
        std::string rest = text;
        if (!text.empty() && text[0] == '$') {
            size_t slash = text.find('/');
            std::string var = text.substr(0, slash);
            rest = slash == std::string::npos ? "" : text.substr(slash + 1);
            if (var == "$APPDATA") base = m_folders.app_data;
            else if (var == "$APPCONFIG") base = m_folders.app_config;
            else if (var == "$APPCACHE") base = m_folders.app_cache;
            else if (var == "$DOCUMENT") base = m_folders.documents;
            else if (var == "$HOME") base = m_folders.home;
            else base.reset();
        }
        if (!base) continue;
        std::vector<std::string> parts;
        std::stringstream ss(rest);
        // Empty parts are skipped, so doubled or trailing slashes add no components.
        for (std::string part; std::getline(ss, part, '/');)
            if (!part.empty()) parts.push_back(part);
        fs::path raw = tidy(*base);
        out.push_back(PathPattern{raw, parts});
        // The folder itself may be reached through a link; checks compare
        // resolved paths, so the resolved folder stands in the list as well.
        std::error_code ec;
        // weakly_canonical also works for a folder that does not exist yet, resolving only its
        // existing prefix.
        fs::path resolved = fs::weakly_canonical(raw, ec);
        if (!ec && tidy(resolved) != raw) out.push_back(PathPattern{tidy(resolved), parts});
    }
    return out;
}

// Deny matching ignores letter case, so a differently cased spelling of a protected name is still
// refused.
bool FileScope::is_denied(const fs::path& path) const {
    fs::path p = tidy(path);
    for (const auto& d : m_deny)
        if (path_matches(d, p, true)) return true;
    return false;
}

// Over-approximates: any deny rule whose base is a prefix of the folder, or lies below it, answers
// true. For example, folder /home/u/Notes with base /home/u agrees over two parts and gives true;
// base /opt gives false.
bool FileScope::may_deny_in(const fs::path& folder) const {
    const auto inside = components(tidy(folder));
    for (const auto& d : m_deny) {
        // An entry's path has the folder's parts and one more: it can match
        // only when the folder and the rule's fixed base agree as far as
        // both go.
        const auto base = components(d.base);
        const std::size_t n = std::min(inside.size(), base.size());
        bool agree = true;
        for (std::size_t i = 0; i < n && agree; ++i) agree = same(inside[i], base[i], true);
        if (agree) return true;
    }
    return false;
}

// Allow patterns compare case-sensitively, unlike deny. A file grant admits only its exact path; a
// directory grant admits its direct entries, or its whole tree when recursive.
bool FileScope::allowed(const fs::path& resolved) const {
    for (const auto& a : m_allow)
        if (path_matches(a, resolved, false)) return true;
    // Only m_granted needs the lock; the pattern lists are fixed after construction.
    std::lock_guard lock(m_mutex);
    for (const auto& g : m_granted) {
        if (resolved == g.path) return true;
        if (!g.directory) continue;
        if (g.recursive ? confine::is_inside(resolved, g.path) : resolved.parent_path() == g.path) return true;
    }
    return false;
}

// The cheap text checks run before any file-system look-up. ".." is refused as a component, not
// resolved.
Result<fs::path> FileScope::check(const fs::path& requested, Follow follow) const {
    const std::string& text = requested.native();
    if (text.empty()) return fail("A file path is needed.");
    if (text.find('\0') != std::string::npos) return fail("The file path holds a character that cannot be used.");
    if (!requested.is_absolute()) return fail("The file path " + text + " must be absolute.");
    for (const auto& c : requested)
        if (c == "..") return fail("The file path " + text + " may not climb out of its folder with \"..\".");
    fs::path lexical = tidy(requested);
    std::error_code ec;
    fs::path resolved;
    // The root has no parent/filename split, so it is resolved whole even for parent_only.
    if (follow == Follow::all || lexical == lexical.root_path()) {
        resolved = fs::weakly_canonical(lexical, ec);
    } else {
        // Only the parent is resolved, so a final link names itself. For example, /a/link with /a
        // linking to /real/a gives /real/a/link.
        resolved = fs::weakly_canonical(lexical.parent_path(), ec) / lexical.filename();
    }
    if (ec) return fail("Tessel could not look up " + text + ".");
    resolved = tidy(resolved);
    // Both forms are checked: a denied name reached through a link, and a link pointing at a
    // denied file, are each refused.
    if (is_denied(lexical) || is_denied(resolved)) return fail("Tessel keeps " + text + " to itself.");
    // Allow is judged on the resolved path only, so a link inside an allowed folder that points
    // outside it is refused.
    if (!allowed(resolved)) return fail("The path " + text + " is outside the folders Tessel may use.");
    return resolved;
}

// A non-folder, or a link to one, passes at once, since symlink_status does not follow the link.
// The walk does not follow links either, and any read error fails the whole check.
Result<void> FileScope::check_tree(const fs::path& resolved_folder) const {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(resolved_folder, ec))) return {};
    fs::recursive_directory_iterator it(resolved_folder, fs::directory_options::none, ec), end;
    if (ec) return fail("Tessel could not read the folder " + resolved_folder.string() + ".");
    for (; it != end; it.increment(ec)) {
        if (ec) return fail("Tessel could not read the folder " + resolved_folder.string() + ".");
        if (is_denied(it->path()))
            return fail("The folder " + resolved_folder.string() + " holds a file that Tessel keeps to itself.");
    }
    return {};
}

// Links are resolved here so that grants compare equal to the resolved paths check produces. The
// recursive flag is kept only for directories.
Result<void> FileScope::grant(const fs::path& path, bool directory, bool recursive) {
    if (!path.is_absolute()) return fail("A picked path must be absolute.");
    std::error_code ec;
    fs::path resolved = tidy(fs::weakly_canonical(tidy(path), ec));
    if (ec) return fail("Tessel could not look up " + path.string() + ".");
    Granted g{resolved, directory, directory && recursive};
    std::lock_guard lock(m_mutex);
    for (const auto& have : m_granted)
        if (have == g) return {};
    m_granted.push_back(g);
    // On a failed save the grant stays in memory for this run and the error is returned.
    return save_locked();
}

std::vector<Granted> FileScope::granted() const {
    std::lock_guard lock(m_mutex);
    return m_granted;
}

// Must be called with m_mutex held. An error from create_directories is ignored; the atomic write
// reports failure instead.
Result<void> FileScope::save_locked() const {
    if (!m_persist_file) return {};
    Json list = Json::array();
    for (const auto& g : m_granted)
        list.push_back(Json{{"path", g.path.string()}, {"directory", g.directory}, {"recursive", g.recursive}});
    std::error_code ec;
    fs::create_directories(m_persist_file->parent_path(), ec);
    return atomic_file::write(*m_persist_file, Json{{"version", 1}, {"granted", list}}.dump(2));
}

// A missing or unopenable file is silent; only an unreadable document is logged.
void FileScope::restore() {
    if (!m_persist_file) return;
    std::ifstream in(*m_persist_file, std::ios::binary);
    if (!in) return;
    std::ostringstream buf;
    buf << in.rdbuf();
    // Too deep reads as unreadable: the file is ours, so nothing real nests there.
    Json doc = parse_json(buf.str()).value_or(Json(Json::value_t::discarded));
    if (!doc.is_object() || !doc.contains("granted") || !doc["granted"].is_array()) {
        log::warn(MODULE, "the saved file-access grants could not be read; none were restored");
        return;
    }
    // Restored grants are merged with any already present, with duplicates dropped.
    std::lock_guard lock(m_mutex);
    for (const auto& e : doc["granted"]) {
        if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) continue;
        fs::path p = e["path"].get<std::string>();
        // Entries are only tidied, not re-resolved. Relative entries and those with ".." are
        // skipped, matching check's rules.
        if (!p.is_absolute()) continue;
        bool bad = false;
        for (const auto& c : p) bad = bad || c == "..";
        if (bad) continue;
        auto flag = [&e](const char* key) { return e.contains(key) && e[key].is_boolean() && e[key].get<bool>(); };
        Granted g{tidy(p), flag("directory"), flag("directory") && flag("recursive")};
        bool have = false;
        for (const auto& h : m_granted) have = have || h == g;
        if (!have) m_granted.push_back(g);
    }
}

}  // namespace tessel::shell::addons
