#pragma once
// Our web-view shell on GTK 3 and WebKitGTK 4.1: windows keyed by label, the
// application's own scheme serving the embedded front end, the command
// transport, channels and events. Nothing outside src/shell sees GTK types.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "manifest/assets.hpp"
#include "manifest/config.hpp"

namespace tessel::shell {

inline constexpr const char* SCHEME = "tessel";
inline constexpr const char* HOST = "localhost";
inline constexpr const char* ORIGIN = "tessel://localhost";
// The exit code that asks for the program to be started again.
inline constexpr int RESTART_CODE = 2147483647;

struct WindowSpec {
    std::string label;
    std::string url = "index.html";  // relative to the application origin
    std::string title = "Tessel";
    int width = 800, height = 600;
    std::optional<std::pair<int, int>> min_size;
    bool center = false;
    bool resizable = true;
    bool visible = true;
    bool focus = true;  // take focus when shown
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool accept_first_mouse = false;
    // Files dragged onto the window: the shell's own drop events (true) or
    // ordinary drag-and-drop events in the page (false).
    bool drag_drop_enabled = true;
    // Start this window's page only once the named window's page has loaded,
    // so hidden windows do not slow the first one down.
    std::string load_after;
};

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

enum class NavigationKind { navigation, new_window };

// Files dragged over a window whose page does not take drops itself.
// Positions are physical pixels inside the web view.
struct DragDropEvent {
    enum class Kind { entered, moved, dropped, left };
    Kind kind = Kind::moved;
    double x = 0, y = 0;
    std::vector<std::filesystem::path> paths;  // dropped only
};

struct Hooks {
    // The program's own commands. Shell and add-on commands ("plugin:...") never reach it.
    std::function<void(bridge::Invocation, std::shared_ptr<bridge::Reply>)> command;
    // Return true to let the window close; false keeps it (the handler may hide it).
    std::function<bool(const std::string& label)> close_requested;
    // Return true to let the web view load the address; false refuses it.
    std::function<bool(const std::string& label, const std::string& uri, NavigationKind kind)> navigation;
    // Called for every exit request before the loop ends (the quitting flag lives there).
    std::function<void(int code)> exit_requested;
    // A window lost the keyboard focus.
    std::function<void(const std::string& label)> focus_lost;
    // Files dragged over a window built with drag_drop_enabled.
    std::function<void(const std::string& label, const DragDropEvent& event)> drag_drop;
    // Shell and add-on commands, after the grant check; empty means none registered.
    // Returns false for a command it does not know.
    std::function<bool(const bridge::Invocation& call, std::shared_ptr<bridge::Reply> reply)> plugin_command;
};

struct Options {
    bool automation = false;
    std::filesystem::path data_dir;   // persistent web data (local storage)
    std::filesystem::path cache_dir;  // web cache
    // Modules the web process loads (the heap collection); none when empty.
    std::filesystem::path web_extensions_dir;
    // How long a window whose page stopped too often waits before it is tried
    // again; two minutes when not given (driven runs shorten it).
    std::optional<std::chrono::milliseconds> reload_spell;
};

class Shell {
public:
    static Result<std::unique_ptr<Shell>> create(const manifest::Context& ctx, const manifest::AssetTable& assets,
                                                 Options options, Hooks hooks);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The one shell; valid between create() and destruction.
    static Shell* instance();

    Result<void> create_window(const WindowSpec& spec);
    bool has_window(const std::string& label) const;
    void show(const std::string& label);
    void hide(const std::string& label);
    void focus(const std::string& label);
    bool is_visible(const std::string& label) const;
    void close(const std::string& label);          // destroys for real
    // Loads the window's page again where it was.
    void reload(const std::string& label);
    void request_close(const std::string& label);  // as the window's close button does
    void resize(const std::string& label, int width, int height);
    std::optional<Geometry> geometry(const std::string& label) const;
    void move(const std::string& label, int x, int y);
    double scale_factor(const std::string& label) const;
    void unminimize(const std::string& label);
    // The screen the window is on, else the primary screen, in logical
    // points: its whole rectangle and its work area (without panels).
    std::optional<Geometry> monitor(const std::string& label) const;
    std::optional<Geometry> work_area(const std::string& label) const;
    // The window's GtkWindow, for the platform code that docks it (the notch
    // panel); null without one.
    void* native_window(const std::string& label) const;
    // The X11 window id, for tools that read window properties.
    std::optional<unsigned long> x11_id(const std::string& label) const;
    // The web view's width in logical points.
    std::optional<int> inner_width(const std::string& label) const;
    bool is_fullscreen(const std::string& label) const;
    bool is_maximized(const std::string& label) const;
    void toggle_maximize(const std::string& label);
    // Moves the window with the pointer while the button that was last pressed
    // on its page is still held; does nothing once it has been let go.
    void start_dragging(const std::string& label);
    std::vector<std::string> labels() const;

    // Events to one window or to all of them.
    void emit(const std::string& event, const Json& payload);
    void emit_to(const std::string& label, const std::string& event, const Json& payload);
    // Hands a prepared message to the page's receiver (channel deliveries).
    void deliver(const std::string& label, const Json& wire);
    // The same for a message already written as JSON text.
    void deliver_text(const std::string& label, const std::string& wire_json);

    // How long no page of any window has sent the shell a message. Safe from
    // any thread while the shell lives.
    std::chrono::milliseconds pages_quiet_for() const;

    // Asks the web process that renders `label` for a full collection of its
    // JavaScript heap (shared by every page it renders) and for its freed
    // memory back. `done` runs on the main thread with the heap's size and
    // object count before and after, or a sentence saying why not.
    void collect_garbage(const std::string& label, std::function<void(Result<Json>)> done);

    // Runs `done` on the main thread once the display server has answered
    // everything asked of it so far and the events it had sent by then (focus
    // changes, clicks) have been handled: what a driven check that something
    // did not happen waits for, instead of a pause.
    void after_display_events(std::function<void()> done);

    // Runs the main loop; returns the exit code given to exit().
    int run(std::function<Result<void>()> setup);
    // Asks the loop to end with this code (RESTART_CODE asks for a restart).
    void exit(int code);
    // Ends a quit already asked for without waiting any longer for the pages
    // to keep what they hold; asks for one first when there is none.
    void exit_now(int code);

    const manifest::Context& context() const;

    struct Impl;

private:
    explicit Shell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Whether a key press is Ctrl+Q, the key that quits from every window:
// Control alone among the modifiers, Caps Lock and Num Lock aside.
bool is_quit_key(unsigned keyval, unsigned state);

// Starts the program again with the same arguments. Returns only on failure.
Result<void> restart_process(int argc, char** argv);

}  // namespace tessel::shell
