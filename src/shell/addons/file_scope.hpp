#pragma once
// The file-access scope as the add-ons apply it: the compiled allow and deny
// lists over the app's and the student's folders, grown at run time by the
// folders and files picked in the dialogs, and kept across restarts.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "manifest/grants.hpp"

namespace tessel::shell::addons {

// The folders the scope's variables stand for. A missing one drops every
// entry that names it.
struct Folders {
    std::optional<std::filesystem::path> app_data;    // $APPDATA
    std::optional<std::filesystem::path> app_config;  // $APPCONFIG
    std::optional<std::filesystem::path> app_cache;
    std::optional<std::filesystem::path> documents;   // $DOCUMENT
    std::optional<std::filesystem::path> home;
};

// The folders of this user (design: app-data and app-config are one folder).
Folders system_folders();

// The file, in the app-data folder, that keeps the granted scopes. Pages can
// never reach it, or a script could grant itself any folder at the next start.
inline constexpr const char* GRANTS_FILE = "file-access-grants.json";

// One entry of a path list: a literal folder followed by glob components
// ("**" any number of folder levels, "*" any part of one name).
struct PathPattern {
    std::filesystem::path base;
    std::vector<std::string> rest;
};

// Matches a normal absolute path; case_fold compares ASCII letters without case.
bool path_matches(const PathPattern& pattern, const std::filesystem::path& path, bool case_fold);

// A dialog pick that joined the scope.
struct Granted {
    std::filesystem::path path;
    bool directory = false;
    bool recursive = false;
    bool operator==(const Granted&) const = default;
};

class FileScope {
public:
    // persist_file: where granted scopes are kept (none: they last one run).
    FileScope(const manifest::Scope& scope, Folders folders, std::optional<std::filesystem::path> persist_file);

    // Takes back the grants of earlier runs. A damaged file is logged and left alone.
    void restore();

    enum class Follow { all, parent_only };
    // The path to act on: absolute, without "..", with symbolic links resolved
    // (all of them, or all but the last name for lstat, remove and rename),
    // inside the allow list or a grant, and outside the deny list. Otherwise
    // one sentence saying why not.
    Result<std::filesystem::path> check(const std::filesystem::path& requested, Follow follow = Follow::all) const;

    // Refuses when anything below the folder (links not followed) is denied,
    // so a recursive remove or a rename cannot carry a protected file along.
    Result<void> check_tree(const std::filesystem::path& resolved_folder) const;

    // True when a path falls under the deny list (letters compared without case).
    bool is_denied(const std::filesystem::path& path) const;
    // False when no entry directly inside the folder can fall under the deny
    // list, so a listing of it need not ask about each entry.
    bool may_deny_in(const std::filesystem::path& folder) const;

    // Adds a picked folder (recursive: its whole tree; otherwise it and its
    // direct entries) or file, and saves the grants.
    Result<void> grant(const std::filesystem::path& path, bool directory, bool recursive);

    std::vector<Granted> granted() const;

private:
    bool allowed(const std::filesystem::path& resolved) const;
    std::vector<PathPattern> expand(const std::vector<Json>& entries) const;
    Result<void> save_locked() const;

    Folders m_folders;
    std::vector<PathPattern> m_allow;
    std::vector<PathPattern> m_deny;
    std::optional<std::filesystem::path> m_persist_file;
    mutable std::mutex m_mutex;
    std::vector<Granted> m_granted;
};

}  // namespace tessel::shell::addons
