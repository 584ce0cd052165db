/*
 * Builds the compiled-in grant table once and answers, for a command key and the calling window's
 * and web view's labels, whether the call may run and which scopes go with it. build turns two
 * static lists into map entries keyed "plugin:<add-on>|<command>". It attaches the file allow and
 * deny lists as the "fs" global scope and the URL list as command scope OPENER_SCOPE. check
 * consults the deny map before the allow map and gathers scopes only from matching entries. All
 * label matching goes through one glob routine with a single backtrack point.
 */
#include "manifest/grants.hpp"

#include <initializer_list>

#include "core/institution.hpp"

namespace tessel::manifest {
namespace {

struct Family {
    const char* plugin;
    std::initializer_list<const char*> commands;
};

// Granted to every window of ours: events, menus, images, paths, resources,
// the menu-bar item, and queries of windows and web views.
const Family DEFAULT_SET[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
      "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
};

// Ties the open_url entry in MAIN_ONLY to the URL list that build stores in command_scopes under
// the same number; if the two numbers differ, check silently finds no command scope for open_url.
constexpr int OPENER_SCOPE = 1;

// Granted to the workspace window alone.
struct MainFamily {
    const char* plugin;
    std::initializer_list<const char*> commands;
    // std::nullopt means the entry carries no command scope, so a call sees only its add-on's
    // global scope, if one exists.
    std::optional<int> scope;
};

const MainFamily MAIN_ONLY[] = {
    {"dialog", {"open", "save"}, std::nullopt},
    {"fs",
     {"exists", "lstat", "mkdir", "open", "read_dir", "read_file", "read_text_file", "remove", "rename", "stat",
      "unwatch", "watch", "write", "write_file", "write_text_file"},
     std::nullopt},
    {"opener", {"open_url"}, OPENER_SCOPE},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"},
     std::nullopt},
    {"timetable", {"read", "write"}, std::nullopt},
    {"updater", {"check", "download_and_install"}, std::nullopt},
    {"window", {"start_dragging"}, std::nullopt},
};

// Each value is an object so that the add-on reads "path" or "url" and skips "_note".
Json path_entry(const char* path, const char* note) { return Json{{"path", path}, {"_note", note}}; }
Json url_entry(std::string url, const char* note) { return Json{{"url", std::move(url)}, {"_note", note}}; }

// std::map::operator[] creates an empty entry list on first use. Each default command then gets
// two entries, one for the labels "pim-orb" and "pim-popover" and one for "main", and check
// accepts a call if either entry matches.
Grants build() {
    Grants g;
    for (const auto& family : DEFAULT_SET) {
        for (const char* command : family.commands) {
            auto& entries = g.allowed[std::string("plugin:") + family.plugin + "|" + command];
            entries.push_back(GrantEntry{true, {"pim-orb", "pim-popover"}, {}, std::nullopt});
            entries.push_back(GrantEntry{true, {"main"}, {}, std::nullopt});
        }
    }
    // Main-only commands append to the same map; a key also present in DEFAULT_SET would keep all
    // of its entries, and check collects scopes from every match.
    for (const auto& family : MAIN_ONLY) {
        for (const char* command : family.commands)
            g.allowed[std::string("plugin:") + family.plugin + "|" + command].push_back(
                GrantEntry{true, {"main"}, {}, family.scope});
    }

    Scope fs;
    fs.allow = {
        path_entry("$APPDATA", "the app-data folder itself"),
        path_entry("$APPDATA/**", "everything in it (caches, exports)"),
        path_entry("$APPCONFIG", "the app-config folder itself"),
        path_entry("$APPCONFIG/**", "everything in it (store files, settings)"),
        path_entry("$DOCUMENT/Tessel", "the default notes folder itself, so it can be created, listed and watched"),
        path_entry("$DOCUMENT/Tessel/**", "everything inside the default notes folder"),
    };
    fs.deny = {
        path_entry("$APPDATA/calendar-hosts.json",
                   "calendar hosts the student approved natively; only the native half reads and writes it"),
        path_entry("$APPDATA/pim.json", "the persona state; the native half owns the orb's geometry"),
        path_entry("$APPDATA/pim-capture-*.png", "a screen capture in the seconds that it exists"),
    };
    // Keyed by add-on name, so check finds it through plugin_of for every "plugin:fs|..." key.
    g.global_scopes.emplace("fs", std::move(fs));

    Scope opener;
    const std::string https = "https://";
    opener.allow = {
        url_entry(https + institution::CANVAS_HOST + "/*", "Canvas pages and the Canvas account pages"),
        url_entry(https + institution::LECTURE_RECORDING_HOST + "/*", "lecture recordings"),
        url_entry(https + institution::ANTHROPIC_CONSOLE_HOST + "/*", "where a Claude API key is created"),
        url_entry(https + institution::TIMETABLE_HOST + "/*", "where the timetable's calendar link is found"),
        url_entry("mailto:*", "mail to a tutor or a unit coordinator"),
    };
    g.command_scopes.emplace(OPENER_SCOPE, std::move(opener));
    return g;
}

// Lowercases only ASCII 'A' to 'Z', and only when asked; every other byte compares unchanged.
char fold(char c, bool on) { return on && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Greedy glob that remembers only the last '*'; on a mismatch it returns there and lets the star
// absorb one more character. Example with "pim-*" and "pim-orb": four literals match, the star
// records pi=4 and mark=4, then each later character is absorbed by backtracking until the text
// ends, and pi reaches 5, the pattern's size, so the result is true. "main" fails at once because
// 'm' differs from 'p' and no star has been seen. An empty pattern matches only empty text.
bool glob(std::string_view p, std::string_view s, bool case_fold = false) {
    size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || fold(p[pi], case_fold) == fold(s[si], case_fold))) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

// An empty pattern list matches nothing, so an entry with no web view patterns can match only
// through its window label.
bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& p : patterns)
        if (glob(p, label)) return true;
    return false;
}

// Window and web view patterns are alternatives: either list matching is enough, and a non-local
// entry never matches.
bool entry_matches(const GrantEntry& e, std::string_view window, std::string_view webview) {
    return e.local && (any_matches(e.windows, window) || any_matches(e.webviews, webview));
}

}  // namespace

// The function-local static is built on the first call and thread-safe from C++11 on; it lives for
// the whole process, so the Scope pointers in a Permit stay valid.
const Grants& grants() {
    static const Grants table = build();
    return table;
}

bool label_matches(std::string_view pattern, std::string_view label) { return glob(pattern, label); }

bool glob_matches(std::string_view pattern, std::string_view text, bool case_fold) {
    return glob(pattern, text, case_fold);
}

// A key without the "plugin:" prefix yields an empty view. A key without '|' yields everything
// after the prefix, so "plugin:fs" gives "fs".
std::string_view plugin_of(std::string_view key) {
    constexpr std::string_view PREFIX = "plugin:";
    if (key.substr(0, PREFIX.size()) != PREFIX) return {};
    key.remove_prefix(PREFIX.size());
    return key.substr(0, key.find('|'));
}

// A matching deny entry refuses the call before any allow entry is consulted. Example:
// "plugin:fs|stat" from window "pim-orb" has only a "main" entry, so the result is nothing. From
// "main" the entry matches, carries no scope number, and the permit gets only the "fs" global
// scope.
std::optional<Permit> check(const Grants& g, std::string_view key, std::string_view window_label,
                            std::string_view webview_label) {
    // The maps are keyed by std::string without a transparent comparator, so the key is copied
    // once for both lookups.
    const std::string k(key);
    if (auto d = g.denied.find(k); d != g.denied.end()) {
        for (const auto& e : d->second)
            if (entry_matches(e, window_label, webview_label)) return std::nullopt;
    }
    auto it = g.allowed.find(k);
    if (it == g.allowed.end()) return std::nullopt;
    Permit permit;
    bool any = false;
    for (const auto& e : it->second) {
        if (!entry_matches(e, window_label, webview_label)) continue;
        any = true;
        if (e.scope) {
            // A scope number with no stored scope is skipped, and the call is still allowed.
            if (auto s = g.command_scopes.find(*e.scope); s != g.command_scopes.end())
                permit.command_scopes.push_back(&s->second);
        }
    }
    // Entries that exist but all fail to match refuse the call the same way as an unknown key.
    if (!any) return std::nullopt;
    if (auto s = g.global_scopes.find(std::string(plugin_of(key))); s != g.global_scopes.end())
        permit.global_scope = &s->second;
    return permit;
}

}  // namespace tessel::manifest
