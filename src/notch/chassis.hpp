#pragma once
// The notch panel as one main-thread object: it turns pointer, drag, menu,
// timer and application events into inputs of the state machine, carries out
// the machine's effects, places the persona and animates the panel. The
// window, its drawing, the screens, the pointer and the timers are behind
// `Platform`, so all of this runs against fakes in tests.
//
// Every entry goes through one door, `with`: an operation that arrives while
// another runs (a platform call delivering an event at once) is deferred to a
// zero-delay timer, never nested.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "notch/geometry.hpp"
#include "notch/host.hpp"
#include "notch/place.hpp"
#include "notch/text.hpp"

namespace tessel::notch {

enum class LabelId { WingLeft = 0, WingRight = 1, Title = 2, Detail = 3 };

struct Label {
    std::string text;
    Rect frame;      // panel coordinates, origin bottom left
    bool centred = false;
    bool right = false;  // right aligned (the right wing)
    bool shown = false;
    bool operator==(const Label&) const = default;
};

// What the view draws besides the outline and the labels.
struct ViewState {
    std::optional<Layout> layout;
    std::optional<Rgb> hue;
    int dot_kind = 0;
    bool zones = false;
    std::optional<DropSide> side;
    bool operator==(const ViewState&) const = default;
};

using TimerId = std::uint64_t;

class Platform {
public:
    virtual ~Platform() = default;
    // The panel window.
    virtual bool visible() const = 0;
    // Moves and sizes the panel and gives the view its shape; drawn at once.
    virtual void set_geometry(const Geometry& geometry) = 0;
    virtual void set_alpha(double alpha) = 0;
    virtual void order_front() = 0;  // show above other windows, never taking focus
    virtual void order_out() = 0;
    virtual void set_raised(bool raised) = 0;
    virtual void set_view(const ViewState& view) = 0;
    virtual void set_label(LabelId id, const Label& label) = 0;
    virtual void set_accessible_name(const std::string& name) = 0;
    // The docked popover.
    virtual bool popover_shadow(NativeWindow window) = 0;
    virtual void set_popover_shadow(NativeWindow window, bool shadow) = 0;
    virtual void set_popover_frame(NativeWindow window, const Rect& frame) = 0;
    virtual void attach_popover(NativeWindow window) = 0;  // a child above the panel
    virtual void detach_popover(NativeWindow window) = 0;
    virtual void set_popover_level(NativeWindow window, int level) = 0;
    // The desk.
    virtual std::vector<Screen> screens() = 0;
    virtual std::uint64_t presentation() = 0;
    virtual bool reduce_motion() = 0;
    virtual Point pointer() = 0;
    virtual bool buttons_pressed() = 0;
    // Changes whenever a drag starts anywhere on the desktop.
    virtual std::uint64_t drag_change_count() = 0;
    // The pill monitor (pointer movement anywhere) and the outside monitor
    // (mouse-downs anywhere else); each reaches the chassis through `with`.
    virtual void watch_pointer(bool on) = 0;
    virtual void watch_clicks(bool on) = 0;
    virtual void haptic_alignment() = 0;
    // Time: the wall clock for the shared record and texts, a steady clock in
    // seconds for animations, and main-loop timers.
    virtual std::int64_t wall_ms() = 0;
    virtual double seconds() = 0;
    virtual TimerId after(double seconds, std::function<void()> fn) = 0;
    virtual TimerId every(double seconds, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;
};

inline constexpr double TICK_SECONDS = 30;
inline constexpr double BLUR_SECONDS = 1.0 / 30.0;
inline constexpr double OPEN_GRACE_SECONDS = 0.4;
inline constexpr int LEVEL_PANEL = 27;
inline constexpr int LEVEL_RAISED = 102;
inline constexpr int LEVEL_FLOATING = 3;

class Chassis {
public:
    Chassis(std::unique_ptr<Host> host, std::unique_ptr<Platform> platform);
    ~Chassis();
    Chassis(const Chassis&) = delete;
    Chassis& operator=(const Chassis&) = delete;

    Platform& platform() { return *m_platform; }
    Host& host() { return *m_host; }

    // The 30-second tick, started once the chassis is installed.
    void start_tick();

    // Operations, each entered through `with`.
    void apply(bool force);  // one placement pass
    void tick();
    void pointer_moved(Point pointer);
    void morph_step();
    void blur_poll();
    void input(Input input);
    void closed(bool explicit_close);
    void report(const std::string& text, bool bad);
    void filed(Result<std::string> result);
    void render();
    void popover_drop(std::vector<std::filesystem::path> paths, DropSide side);
    void mouse_down();
    void drop(std::vector<std::filesystem::path> paths, DropSide side);
    void open_settings();
    void use_orb();
    void hide_hour();

    // What the view's handlers read without waiting for a busy chassis.
    SpotKind spot() const { return m_spot; }
    const Phase& phase() const { return m_machine.phase; }
    bool live() const { return m_spot == SpotKind::Notch && m_machine.phase.kind != PhaseKind::Hidden; }
    const std::optional<Geometry>& current() const { return m_current; }

    // The chassis as automation sees it: phase, spot, frame and shape, the
    // labels that show and whether the pill is out.
    OrderedJson describe() const;

private:
    void render_pill();
    void morph(const Geometry& target, const Text& text, const Layout& layout, const Look& look);
    void set_labels(const Text& text, const Layout& layout, LookKind kind);
    void set_wings(const Text& text, const Layout& layout);
    void hide_panel();
    void stop_morph_timer();
    void stop_blur_timer();
    void open_body();
    void close_body();
    void drop_files(bool ask);
    void arm(double seconds, Input input);
    void set_raised(bool raised);
    void watch_pointer(bool on);
    void watch_clicks(bool on);
    void put_label(LabelId id, Label label);

    struct Morph {
        double start = 0;
        Geometry from;
        Geometry to;
        bool fade = false;
    };
    struct Pending {
        Text text;
        Layout layout;
    };

    std::unique_ptr<Host> m_host;
    std::unique_ptr<Platform> m_platform;
    Machine m_machine;
    std::optional<Geometry> m_current;
    SpotKind m_spot = SpotKind::None;
    std::optional<Screen> m_spot_screen;
    bool m_blur_armed = false;
    std::uint64_t m_blur_change = 0;
    std::vector<std::filesystem::path> m_pending_paths;
    std::optional<Pending> m_pending;
    Look m_look;
    std::optional<Morph> m_morph;
    std::optional<double> m_opened_at;
    std::optional<TimerId> m_tick_timer;
    std::optional<TimerId> m_morph_timer;
    std::optional<TimerId> m_blur_timer;
    std::uint64_t m_last_presentation = 0;
    bool m_watching_pointer = false;
    bool m_watching_clicks = false;
    PlaceMemory m_memory;
    bool m_open_pending = false;
    bool m_raised = false;
    bool m_reduce_motion = false;
    bool m_pill_shown = false;
    std::optional<bool> m_saved_shadow;
    ViewState m_view;
    Label m_labels[4];
    double m_alpha = 1;
};

// The main thread's one chassis. Installing starts its 30-second tick;
// uninstall exists for tests.
void install_chassis(std::unique_ptr<Chassis> chassis);
void uninstall_chassis();
bool has_chassis();
// The chassis for the view's drag handlers, which answer at once and only
// read; none without one. Even a busy chassis answers.
const Chassis* chassis_state();
// The door: runs op on the chassis now, or after the running operation when
// the chassis is busy; nothing without a chassis. Afterwards the shared
// record learns whether the notch is live.
void with(std::function<void(Chassis&)> op);

}  // namespace tessel::notch
