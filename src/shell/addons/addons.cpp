/*
 * Routes "plugin:" bridge calls from a window to native handlers for files, stores, the timetable,
 * dialogs, the updater, resources, the opener, app identity, folder names and window queries.
 * handle() first checks the call against the window's grants, splits the command off after '|',
 * and passes it to the handler for that plugin. Slow work goes through Environment::run_blocking,
 * which defaults to the runtime's blocking pool. A false return means the call was not taken and
 * no reply was sent. Updates that a check found are held in m_releases under m_releases_mutex,
 * keyed by the id given to the page, until an install or a "resources" close uses them. The
 * installed instance is kept in a shared_ptr, so a call in progress keeps it alive even if
 * set_installed replaces it.
 */
#include "shell/addons/addons.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

namespace tessel::shell::addons {
namespace fs = std::filesystem;
namespace {

constexpr const char* MODULE = "addons";

// None when the app-data folder is unknown; the scope is then built without a grants file.
std::optional<fs::path> persist_file(const Folders& folders) {
    if (!folders.app_data) return std::nullopt;
    return *folders.app_data / GRANTS_FILE;
}

// A static empty scope is returned when the grants have no "fs" entry, so the returned reference
// never dangles.
const manifest::Scope& fs_scope(const manifest::Grants& grants) {
    static const manifest::Scope none;
    auto it = grants.global_scopes.find("fs");
    return it == grants.global_scopes.end() ? none : it->second;
}

// Absent, non-string and empty values all come back as the empty string, so callers treat them
// alike.
std::string text_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return {};
    return args[key].get<std::string>();
}

// Only a JSON true counts; the string "true" or the number 1 is read as false.
bool flag(const Json& args, const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// Where a save dialog opens for a bare suggested name ("exam-plan.ics"): the
// documents folder, the one the rest of the app treats as the student's, else
// home. Only the name's last part is kept, so a name never leads elsewhere.
std::optional<fs::path> suggested_save_path(const fs::path& given, const Folders& folders) {
    // filename() keeps only the last part: "../notes/exam-plan.ics" becomes "exam-plan.ics", and
    // "." or ".." is dropped entirely.
    fs::path name = given.filename();
    if (name == "." || name == "..") name.clear();
    std::optional<fs::path> folder;
    // Documents is tried first, then home; an entry that is unset or not an existing directory is
    // passed over.
    for (const auto& candidate : {folders.documents, folders.home}) {
        std::error_code ec;
        if (candidate && fs::is_directory(*candidate, ec)) {
            folder = *candidate;
            break;
        }
    }
    // With no usable folder, the bare name is used, or nothing when the name was dropped; with a
    // folder but no name, the dialog opens on the folder itself.
    if (!folder) return name.empty() ? std::nullopt : std::optional<fs::path>(name);
    return name.empty() ? *folder : *folder / name;
}

// The scheme of an address, lower-cased, for the log; never the rest of it,
// which may name a student's file.
std::string scheme_of(const std::string& url) {
    // "mailto:x" gives "mailto"; a leading colon, a colon past 32 characters, or any character
    // other than a letter, digit, '+', '-' or '.' before it gives "unknown".
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 32) return "unknown";
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "unknown";
        scheme.push_back(ascii::lower(c));
    }
    return scheme;
}

// Held as a shared_ptr, although set_installed takes a unique_ptr, so handle() can take its own
// copy and release the lock before calling.
std::mutex g_installed_mutex;
std::shared_ptr<Addons> g_installed;

}  // namespace

// The store table's deny test calls into this object's scope on each call, so store files are
// judged by the same grants as fs calls.
Addons::Addons(Environment env)
    : m_env(std::move(env)),
      m_scope(fs_scope(*m_env.grants), m_env.folders, persist_file(m_env.folders)),
      m_stores(m_env.folders.app_data, [this](const fs::path& p) { return m_scope.is_denied(p); }),
      m_timetable(m_env.folders.app_data),
      m_watchers(m_scope) {
    // Grants picked in earlier runs come back before any page can ask.
    m_scope.restore();
    // Without a runner from the caller, blocking work goes to the global runtime's blocking pool.
    if (!m_env.run_blocking)
        m_env.run_blocking = [](std::function<void()> fn) { runtime::global().spawn_blocking(std::move(fn)); };
}

Addons::~Addons() = default;

bool Addons::url_allowed(const std::vector<const manifest::Scope*>& scopes, const std::string& url) {
    // No white space, control characters or backslashes: what is matched is
    // exactly what the desktop is handed.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || c == '\\') return false;
    // Entries lacking a string "url" are ignored instead of causing an error.
    auto matches = [&url](const std::vector<Json>& list) {
        for (const auto& e : list)
            if (e.is_object() && e.contains("url") && e["url"].is_string() &&
                manifest::label_matches(e["url"].get<std::string>(), url))
                return true;
        return false;
    };
    // A deny match in any scope refuses the address at once; otherwise one allow match in any
    // scope is enough. No scopes at all means refusal.
    bool allowed = false;
    for (const auto* s : scopes) {
        if (matches(s->deny)) return false;
        allowed = allowed || matches(s->allow);
    }
    return allowed;
}

bool Addons::handle_dialog(const std::string& command, const bridge::Invocation& call,
                           const std::shared_ptr<bridge::Reply>& reply) {
    const Json& args = call.args;
    // With no dialog host, every dialog command is rejected and claimed, even one that is not
    // recognised.
    if (m_env.dialogs == nullptr) {
        reply->reject("Dialogs are not available.");
        return true;
    }
    std::string title = text_arg(args, "title");
    std::string start = text_arg(args, "defaultPath");
    std::optional<fs::path> start_path;
    // An absolute defaultPath is used as given; a relative one only matters for save, where it
    // goes through suggested_save_path, and it is dropped for open.
    if (!start.empty()) {
        fs::path given(path_from_page(start));
        if (given.is_absolute())
            start_path = std::move(given);
        else if (command == "save")
            start_path = suggested_save_path(given, m_env.folders);
    }
    if (command == "open") {
        // Only a single folder can be picked: a file pick or a multiple pick is rejected before
        // any dialog is shown.
        if (!flag(args, "directory")) {
            reply->reject("Only a folder can be picked here.");
            return true;
        }
        if (flag(args, "multiple")) {
            reply->reject("Only one folder can be picked at a time.");
            return true;
        }
        bool recursive = flag(args, "recursive");
        // An error rejects and a cancelled dialog resolves null. A grant that cannot be kept is
        // only logged, and the pick still resolves. The callback captures this, so the object must
        // outlive the dialog.
        m_env.dialogs->pick_folder({title, start_path}, [this, reply, recursive](platform::Picked picked) {
            if (!picked) return reply->reject(picked.error().message);
            if (!*picked) return reply->resolve(nullptr);
            if (auto ok = m_scope.grant(**picked, true, recursive); !ok)
                log::warn(MODULE, "the picked folder is granted for this run only: " + ok.error().message);
            reply->resolve(name_for_page((*picked)->native()));
        });
        return true;
    }
    if (command == "save") {
        std::vector<platform::FileFilter> filters;
        if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
            for (const auto& f : args["filters"]) {
                platform::FileFilter filter;
                filter.name = text_arg(f, "name");
                if (f.is_object() && f.contains("extensions") && f["extensions"].is_array())
                    for (const auto& e : f["extensions"])
                        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
                // A filter needs both a name and at least one string extension; incomplete filters
                // are dropped rather than rejected.
                if (!filter.name.empty() && !filter.extensions.empty()) filters.push_back(std::move(filter));
            }
        }
        m_env.dialogs->pick_save_path({title, start_path, filters}, [this, reply](platform::Picked picked) {
            if (!picked) return reply->reject(picked.error().message);
            if (!*picked) return reply->resolve(nullptr);
            // The chosen file is granted like the picked folder, but with both flags false.
            if (auto ok = m_scope.grant(**picked, false, false); !ok)
                log::warn(MODULE, "the chosen file is granted for this run only: " + ok.error().message);
            reply->resolve(name_for_page((*picked)->native()));
        });
        return true;
    }
    return false;
}

namespace {

// Accepts unsigned integers and non-negative signed ones; negatives, fractions and any other JSON
// give none.
std::optional<std::uint64_t> id_in(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

std::optional<std::uint64_t> rid_arg(const Json& args) {
    if (!args.is_object() || !args.contains("rid")) return std::nullopt;
    return id_in(args["rid"]);
}

// The page's time limit for a check, kept within sensible bounds.
std::chrono::milliseconds check_limit(const Json& args) {
    // Worked example: a timeout of 500 becomes 1000, 300000 becomes 120000, and 1500.7 is
    // truncated to 1500.
    constexpr std::int64_t DEFAULT_MS = 30'000, LEAST_MS = 1'000, MOST_MS = 120'000;
    std::int64_t ms = DEFAULT_MS;
    if (args.is_object() && args.contains("timeout") && args["timeout"].is_number()) {
        double t = args["timeout"].get<double>();
        // A value that is not positive, or is 1e9 or more, keeps the 30-second default; the upper
        // bound also keeps the double-to-int64 cast in range.
        if (t > 0 && t < 1e9) ms = static_cast<std::int64_t>(t);
    }
    return std::chrono::milliseconds(std::clamp(ms, LEAST_MS, MOST_MS));
}

Json download_message(const DownloadEvent& e) {
    switch (e.kind) {
        case DownloadEvent::Kind::started:
            return Json{{"event", "Started"},
                        {"data", {{"contentLength", e.content_length ? Json(*e.content_length) : Json(nullptr)}}}};
        case DownloadEvent::Kind::progress:
            return Json{{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
        case DownloadEvent::Kind::finished:
            break;
    }
    return Json{{"event", "Finished"}};
}

}  // namespace

bool Addons::handle_updater(const std::string& command, const bridge::Invocation& call,
                            const std::shared_ptr<bridge::Reply>& reply) {
    // Other updater commands fall through unclaimed, before the updater's presence is checked.
    if (command != "check" && command != "download_and_install") return false;
    std::shared_ptr<Updater> updater = m_env.updater;
    if (!updater) return reply->reject("This build does not have any endpoints to check for updates."), true;
    const Json& args = call.args;
    if (command == "check") {
        auto limit = check_limit(args);
        // The found release is stored under a fresh id that is sent back as "rid"; the page must
        // pass it to download_and_install, and it stays held until a "resources" close removes it.
        m_env.run_blocking([this, updater, limit, reply] {
            auto found = updater->check(limit);
            if (!found) return reply->reject(found.error().message);
            if (!*found) return reply->resolve(nullptr);
            const Release& r = **found;
            Json answer{{"version", r.version},
                        {"currentVersion", r.current_version},
                        {"date", r.date ? Json(*r.date) : Json(nullptr)},
                        {"body", r.notes ? Json(*r.notes) : Json(nullptr)},
                        {"rawJson", r.raw}};
            {
                std::lock_guard lock(m_releases_mutex);
                // The counter is only read and advanced under the lock, so concurrent checks never
                // hand out the same id.
                std::uint64_t rid = m_next_rid++;
                m_releases.emplace(rid, std::move(**found));
                answer["rid"] = rid;
            }
            reply->resolve(std::move(answer));
        });
        return true;
    }
    auto rid = rid_arg(args);
    // An id of 0, a missing "onEvent" or an invalid id means the install runs without progress
    // messages.
    std::uint64_t channel_id = 0;
    if (args.is_object() && args.contains("onEvent") && args["onEvent"].is_object() &&
        args["onEvent"].contains(bridge::CHANNEL_KEY))
        channel_id = id_in(args["onEvent"][bridge::CHANNEL_KEY]).value_or(0);
    if (!rid) return reply->reject("Installing an update needs the handle of the update that was found."), true;
    std::optional<Release> release;
    {
        std::lock_guard lock(m_releases_mutex);
        // The release is copied out so the lock is not held during the download; the held copy
        // stays for a retry.
        if (auto it = m_releases.find(*rid); it != m_releases.end()) release = it->second;
    }
    if (!release) return reply->reject("That update is no longer held; check for updates again."), true;
    std::shared_ptr<bridge::Channel> channel;
    if (channel_id != 0 && call.open_channel) channel = call.open_channel(channel_id);
    m_env.run_blocking([updater, release = std::move(*release), channel, reply] {
        auto done = updater->download_and_install(release, [&channel](const DownloadEvent& e) {
            // A page that went away no longer hears progress; the install goes on.
            if (channel) (void)channel->send(download_message(e));
        });
        if (!done) return reply->reject(done.error().message);
        reply->resolve(nullptr);
    });
    return true;
}

bool Addons::handle_fs(const std::string& command, const bridge::Invocation& call,
                       std::shared_ptr<bridge::Reply> reply) {
    const Json& args = call.args;
    // "watch" has three forms, tried in this order: "take" drains a journal, "journal": true
    // starts one, and anything else is a plain watch that needs a channel. A call with both "take"
    // and "journal" is treated as a take.
    if (command == "watch" && args.is_object() && args.contains("take")) {
        auto id = id_in(args["take"]);
        if (!id) return reply->reject("Taking changes needs the journal's id."), true;
        m_env.run_blocking([this, id = *id, reply] {
            auto taken = m_watchers.take(id);
            if (!taken) return reply->reject(taken.error().message);
            reply->resolve(std::move(*taken));
        });
        return true;
    }
    if (command == "watch" && flag(args, "journal")) {
        // A page that passes a channel is told when something changes, so it need not ask on a timer.
        std::shared_ptr<bridge::Channel> on_change;
        if (args.contains("onChange") && args["onChange"].is_object() && args["onChange"].contains(bridge::CHANNEL_KEY) &&
            args["onChange"][bridge::CHANNEL_KEY].is_number_unsigned() && call.open_channel) {
            const auto channel_id = args["onChange"][bridge::CHANNEL_KEY].get<std::uint64_t>();
            if (channel_id != 0) on_change = call.open_channel(channel_id);
        }
        // Watching a whole tree lists it: off the main thread.
        m_env.run_blocking([this, args, reply, on_change = std::move(on_change), page = call.page] {
            auto started = m_watchers.start_journal(args, on_change);
            if (!started) return reply->reject(started.error().message);
            // Only its page stops it: when the page goes first (a reload, a crash), so does the journal.
            m_watchers.end_with(started->id, page);
            // Without "list" the answer is the bare id; with it, an object holding the id and the
            // listings.
            if (!flag(args, "list")) return reply->resolve(started->id);
            reply->resolve(Json{{"id", started->id}, {"listings", std::move(started->listings)}});
        });
        return true;
    }
    if (command == "watch") {
        std::uint64_t id = 0;
        if (args.is_object() && args.contains("onEvent") && args["onEvent"].is_object() &&
            args["onEvent"].contains(bridge::CHANNEL_KEY) && args["onEvent"][bridge::CHANNEL_KEY].is_number_unsigned())
            id = args["onEvent"][bridge::CHANNEL_KEY].get<std::uint64_t>();
        if (id == 0 || !call.open_channel) {
            reply->reject("A watch needs a channel for its events.");
            return true;
        }
        // A plain watch starts on the calling thread, unlike a journal.
        auto started = m_watchers.start(args, call.open_channel(id));
        if (!started) return reply->reject(started.error().message), true;
        m_watchers.end_with(*started, call.page);
        reply->resolve(*started);
        return true;
    }
    if (command == "unwatch") {
        if (!args.is_object() || !args.contains("id") || !args["id"].is_number_unsigned()) {
            reply->reject("Stopping a watch needs its id.");
            return true;
        }
        (void)m_watchers.stop(args["id"].get<std::uint64_t>());
        reply->resolve(nullptr);
        return true;
    }
    static const char* const KNOWN[] = {"exists", "stat", "lstat", "read_dir", "read_file", "read_text_file",
                                        "write_file", "write_text_file", "mkdir", "remove", "rename"};
    bool known = false;
    for (const char* k : KNOWN) known = known || command == k;
    // File commands outside this list are left unclaimed.
    if (!known) return false;
    m_env.run_blocking([this, command, args, reply] {
        auto answer = run_fs(m_scope, command, args);
        if (!answer) return reply->reject(answer.error().message);
        // Byte answers, such as a file's contents, go out raw; everything else goes out as JSON.
        if (answer->bytes) return reply->resolve_bytes(std::move(*answer->bytes));
        reply->resolve(std::move(answer->json));
    });
    return true;
}

bool Addons::handle_opener(const std::string& command, const manifest::Permit& permit, const Json& args,
                           std::shared_ptr<bridge::Reply> reply) {
    if (command != "open_url") return false;
    std::string url = text_arg(args, "url");
    if (url.empty()) return reply->reject("An address to open is needed."), true;
    // The address is matched against the scopes of this command's permit only.
    if (!url_allowed(permit.command_scopes, url)) {
        // Logged as the window's link policy logs a refused navigation: a
        // file: link never reaches that policy (WebKit stops it inside the
        // page), so the page hands it here and this is where it is refused.
        log::warn(MODULE, "refused a link with scheme " + scheme_of(url));
        return reply->reject("Tessel does not open " + url + " from here."), true;
    }
    // The opener's absence is checked after the scope check, so refused links are logged even
    // where nothing could open an address.
    if (m_env.opener == nullptr) return reply->reject("Tessel cannot open addresses here."), true;
    if (auto opened = m_env.opener->open_url(url); !opened)
        return reply->reject("Tessel could not open " + url + " (" + opened.error().message + ")."), true;
    reply->resolve(nullptr);
    return true;
}

bool Addons::handle_path(const std::string& command, const Json& args, std::shared_ptr<bridge::Reply> reply) {
    if (command != "resolve_directory") return false;
    std::string which = text_arg(args, "directory");
    std::optional<fs::path> folder;
    // Only these five names are known; a known folder the computer cannot name gets its own
    // rejection.
    if (which == "AppData") folder = m_env.folders.app_data;
    else if (which == "AppConfig") folder = m_env.folders.app_config;
    else if (which == "AppCache") folder = m_env.folders.app_cache;
    else if (which == "Document") folder = m_env.folders.documents;
    else if (which == "Home") folder = m_env.folders.home;
    else return reply->reject("Tessel does not know the folder \"" + which + "\"."), true;
    if (!folder) return reply->reject("Tessel cannot name the " + which + " folder on this computer."), true;
    reply->resolve(folder->string());
    return true;
}

bool Addons::handle_window(const std::string& command, const bridge::Invocation& call,
                           std::shared_ptr<bridge::Reply> reply) {
    WindowHost* w = m_env.windows;
    // Other window commands fall through unclaimed, even when there is no window host.
    if (command != "is_fullscreen" && command != "is_maximized" && command != "internal_toggle_maximize" &&
        command != "start_dragging")
        return false;
    if (w == nullptr) return reply->reject("Window queries are not available."), true;
    if (command == "is_fullscreen") return reply->resolve(w->is_fullscreen(call.label)), true;
    if (command == "is_maximized") return reply->resolve(w->is_maximized(call.label)), true;
    // Both actions apply to the calling window, named by call.label.
    if (command == "internal_toggle_maximize") w->toggle_maximize(call.label);
    else w->start_dragging(call.label);
    reply->resolve(nullptr);
    return true;
}

bool Addons::handle(const bridge::Invocation& call, std::shared_ptr<bridge::Reply> reply) {
    const std::string& name = call.name;
    if (name.rfind("plugin:", 0) != 0) return false;
    auto permit = manifest::check(*m_env.grants, name, call.label, call.label);
    if (!permit) {
        reply->reject("The " + call.label + " window is not allowed to use " + name + ".");
        return true;
    }
    std::string plugin(manifest::plugin_of(name));
    size_t bar = name.find('|');
    // Worked example: "plugin:fs|read_file" gives the command "read_file"; a name with no '|'
    // gives an empty command, which no handler recognises.
    std::string command = bar == std::string::npos ? std::string() : name.substr(bar + 1);
    const Json& args = call.args;

    if (plugin == "fs") return handle_fs(command, call, reply);
    if (plugin == "store") {
        // Loading, answering and saving a store file can take long with a
        // large value in it: none of it runs on the window's thread. Each
        // store's calls still run in the order they came.
        m_stores.run_async(command, args, m_env.run_blocking, [reply](const Result<Json>& answer) {
            if (!answer) return reply->reject(answer.error().message);
            reply->resolve(answer.value());
        });
        return true;
    }
    if (plugin == "timetable") {
        if (command == "read") {
            m_env.run_blocking([this, args, reply] {
                auto answer = m_timetable.read(args);
                if (!answer) return reply->reject(answer.error().message);
                reply->resolve(std::move(*answer));
            });
            return true;
        }
        if (command != "write") return false;
        // The piece is taken on the calling thread. A null result means there is nothing to save
        // yet and resolves at once; a whole save is written off the thread.
        auto whole = m_timetable.write_piece(args);
        if (!whole) return reply->reject(whole.error().message), true;
        if (!*whole) return reply->resolve(nullptr), true;
        // The save is wrapped in a shared_ptr so the task can be copied whatever Save's own copy
        // rules are.
        m_env.run_blocking([this, save = std::make_shared<TimetableFile::Save>(std::move(**whole)), reply] {
            auto saved = m_timetable.save(*save);
            if (!saved) return reply->reject(saved.error().message);
            reply->resolve(nullptr);
        });
        return true;
    }
    if (plugin == "dialog") return handle_dialog(command, call, reply);
    if (plugin == "updater") return handle_updater(command, call, reply);
    if (plugin == "resources") {
        if (command != "close") return false;
        // Closing what is not held (or no longer) is not an error.
        if (auto rid = rid_arg(args)) {
            // Only held update releases are erased; an unknown id does nothing.
            std::lock_guard lock(m_releases_mutex);
            m_releases.erase(*rid);
        }
        reply->resolve(nullptr);
        return true;
    }
    if (plugin == "opener") return handle_opener(command, *permit, args, reply);
    if (plugin == "app") {
        // "version" and "shell_version" both give identity.version.
        if (command == "version" || command == "shell_version") return reply->resolve(m_env.identity.version), true;
        if (command == "name") return reply->resolve(m_env.identity.name), true;
        if (command == "identifier") return reply->resolve(m_env.identity.identifier), true;
        return false;
    }
    if (plugin == "path") return handle_path(command, args, reply);
    if (plugin == "window") return handle_window(command, call, reply);
    return false;
}

void set_installed(std::unique_ptr<Addons> addons) {
    std::lock_guard lock(g_installed_mutex);
    // The previous instance is destroyed once the last handle() call that copied it finishes.
    g_installed = std::move(addons);
}

// Returns a raw pointer that shares no ownership, unlike the copy taken in handle() below.
Addons* installed() {
    std::lock_guard lock(g_installed_mutex);
    return g_installed.get();
}

bool handle(const bridge::Invocation& call, std::shared_ptr<bridge::Reply> reply) {
    std::shared_ptr<Addons> addons;
    {
        std::lock_guard lock(g_installed_mutex);
        addons = g_installed;
    }
    // The call runs outside the lock, so a long handler never blocks set_installed; with nothing
    // installed the call goes unclaimed.
    return addons && addons->handle(call, std::move(reply));
}

}  // namespace tessel::shell::addons
