#pragma once
// The shell's add-ons as the front end uses them, behind the capability
// grants: file access, persistence of granted scopes, the opener, the
// key-value store, dialogs, and the application, path and window queries.
// The program's own commands never come here.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/bridge.hpp"
#include "core/result.hpp"
#include "manifest/grants.hpp"
#include "platform/dialogs.hpp"
#include "platform/opener.hpp"
#include "shell/addons/file_scope.hpp"
#include "shell/addons/fs_access.hpp"
#include "shell/addons/store.hpp"
#include "shell/addons/timetable_file.hpp"
#include "shell/addons/updater.hpp"

namespace tessel::shell::addons {

struct Identity {
    std::string name = "Tessel";
    std::string version = "0.6.0";
    std::string identifier = "com.fernwick.tessel";
};

// The window questions the add-ons pass on to the shell, on the main thread.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual bool is_fullscreen(const std::string& label) = 0;
    virtual bool is_maximized(const std::string& label) = 0;
    virtual void toggle_maximize(const std::string& label) = 0;
    virtual void start_dragging(const std::string& label) = 0;
};

struct Environment {
    Folders folders;
    Identity identity;
    platform::Opener* opener = nullptr;
    platform::Dialogs* dialogs = nullptr;
    WindowHost* windows = nullptr;
    // Absent in builds and tests that do not update themselves.
    std::shared_ptr<Updater> updater;
    const manifest::Grants* grants = &manifest::grants();
    // Where file work runs (default: the runtime's blocking pool).
    std::function<void(std::function<void()>)> run_blocking;
};

class Addons {
public:
    explicit Addons(Environment env);
    ~Addons();
    Addons(const Addons&) = delete;
    Addons& operator=(const Addons&) = delete;

    // A "plugin:" call from a page: checked against the grants, then run.
    // False when no add-on knows the command (the shell answers that).
    bool handle(const bridge::Invocation& call, std::shared_ptr<bridge::Reply> reply);

    FileScope& scope() { return m_scope; }
    StoreRegistry& stores() { return m_stores; }
    TimetableFile& timetable() { return m_timetable; }

    // The opener's rule: true when an allow entry of the scopes matches the
    // address and no deny entry does.
    static bool url_allowed(const std::vector<const manifest::Scope*>& scopes, const std::string& url);

private:
    bool handle_fs(const std::string& command, const bridge::Invocation& call, std::shared_ptr<bridge::Reply> reply);
    bool handle_opener(const std::string& command, const manifest::Permit& permit, const Json& args,
                       std::shared_ptr<bridge::Reply> reply);
    bool handle_path(const std::string& command, const Json& args, std::shared_ptr<bridge::Reply> reply);
    bool handle_window(const std::string& command, const bridge::Invocation& call, std::shared_ptr<bridge::Reply> reply);
    bool handle_dialog(const std::string& command, const bridge::Invocation& call,
                       const std::shared_ptr<bridge::Reply>& reply);
    bool handle_updater(const std::string& command, const bridge::Invocation& call,
                        const std::shared_ptr<bridge::Reply>& reply);

    Environment m_env;
    FileScope m_scope;          // file access, restored from the persisted grants
    StoreRegistry m_stores;
    TimetableFile m_timetable;
    Watchers m_watchers;
    // Releases found by checks, held for the page under a resource id until
    // it downloads them or closes the handle.
    std::mutex m_releases_mutex;
    std::map<std::uint64_t, Release> m_releases;
    std::uint64_t m_next_rid = 1;
};

// The process-wide add-ons the running application installed.
void set_installed(std::unique_ptr<Addons> addons);
Addons* installed();
// Routes a call to the installed add-ons; false when none are installed or
// none knows the command.
bool handle(const bridge::Invocation& call, std::shared_ptr<bridge::Reply> reply);

}  // namespace tessel::shell::addons
