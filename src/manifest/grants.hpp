#pragma once
// Which of the shell's own and its add-ons' commands the page in each window
// may call, and on which files and addresses. Compiled in; read-only. The
// program's own commands are never looked up here.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tessel::manifest {

// An allow list and a deny list of values; here every value is an object with
// one field the add-on reads ("path" or "url") and a "_note" it ignores.
struct Scope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

struct GrantEntry {
    bool local = true;                          // only pages of the application's own origin
    std::vector<std::string> windows;           // glob patterns over the calling window's label
    std::vector<std::string> webviews;          // glob patterns over the calling web view's label
    std::optional<int> scope;                   // a command scope number
};

struct Grants {
    // Command key ("plugin:" + add-on + "|" + command) to its grant entries.
    std::map<std::string, std::vector<GrantEntry>> allowed;
    std::map<std::string, std::vector<GrantEntry>> denied;
    std::map<int, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;  // add-on name to its scope
};

// The resolved grants of this build.
const Grants& grants();

// What an allowed call sees: the command scopes of its matching entries and
// the add-on's global scope.
struct Permit {
    std::vector<const Scope*> command_scopes;
    const Scope* global_scope = nullptr;
};

// The check made before a shell or add-on command runs. Nothing when the
// calling window holds no grant for the key. The call is assumed to come
// from a page of the application's own origin (the shell refuses others).
std::optional<Permit> check(const Grants& grants, std::string_view key, std::string_view window_label,
                            std::string_view webview_label);

// Glob over labels: "*" any run of characters, "?" one character.
bool label_matches(std::string_view pattern, std::string_view label);
// The same glob, optionally ignoring the case of ASCII letters.
bool glob_matches(std::string_view pattern, std::string_view text, bool case_fold);

// The add-on name in a command key ("plugin:fs|stat" gives "fs").
std::string_view plugin_of(std::string_view key);

}  // namespace tessel::manifest
