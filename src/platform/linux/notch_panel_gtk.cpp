// The notch panel on X11 with GTK 3. Everything runs on the main thread.
//
// How the desktop is watched, and what it costs while nothing moves:
// - Pointer movement for the pill and mouse-downs outside the open panel come
//   from XInput2 raw events on the root window, selected only while the pill
//   or the open body needs them; no timer polls the pointer.
// - A drag starting anywhere is seen as a new owner of the XdndSelection
//   (XFixes, through GTK's owner-change signal).
// - Screens from GDK's monitor signals; the active window and the workspace
//   from root-window property changes; wake from the login manager's
//   PrepareForSleep signal; reduced motion from GTK's animations setting.
// Our headers come first: Xlib's macros (None, Status, ...) would clash with them.
#include "core/glib_ptr.hpp"
#include "core/log.hpp"
#include "notch/geometry.hpp"
#include "platform/notch_panel.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace tessel::platform {
namespace {

using notch::Chassis;
using notch::Geometry;
using notch::Label;
using notch::LabelId;
using notch::NativeWindow;
using notch::Point;
using notch::Rect;
using notch::Screen;
using notch::TimerId;
using notch::with;

constexpr const char* MODULE = "notch";
// Fallback width for a docked popover whose own size request is unset (zero or negative) when it
// is first framed; detach_popover gives this size back.
constexpr int POPOVER_WIDTH = 360;
constexpr int POPOVER_HEIGHT = 520;

// Drawing style for one label: font size in pixels, semibold or normal weight, whether digits get
// tabular widths, and an RGB colour in cairo's 0 to 1 range. STYLES is indexed by the same number
// as m_labels.
struct LabelStyle {
    double size;
    bool bold;
    // When set, draw turns on the "tnum" font feature so that changing digits keep the same width
    // and the text does not jitter.
    bool digits;
    double r, g, b;
};
// Wing left, wing right, title, detail.
constexpr LabelStyle STYLES[4] = {
    {12, true, false, 0.949, 0.953, 0.969},
    {12, false, true, 0.788, 0.8, 0.855},
    {13, true, false, 0.949, 0.953, 0.969},
    {13, false, true, 0.639, 0.651, 0.706},
};

class GtkNotchPlatform;
// The one live platform. build sets it last and the destructor clears it. The system-bus reply is
// handed no user data and reaches the object only through this pointer, so a reply that arrives
// after destruction finds null and is dropped.
GtkNotchPlatform* g_live = nullptr;

// Heap data behind one GLib timeout. The source owns it, and the destroy notify given in add_timer
// deletes it when the source goes away, whether fire returned G_SOURCE_REMOVE or cancel or the
// destructor called g_source_remove.
struct TimerBox {
    GtkNotchPlatform* owner;
    TimerId id;
    bool repeat;
    std::function<void()> fn;
};

// Turns the platform calls of the notch chassis into GTK and Xlib calls on one popup window
// holding one drawing area. Input and desktop changes go back to the chassis through notch::with.
class GtkNotchPlatform final : public notch::Platform {
public:
    // Only stores the hooks. No widget exists until build() succeeds, and every override that
    // touches m_window or m_area depends on that.
    explicit GtkNotchPlatform(NotchPanelHooks hooks) : m_hooks(std::move(hooks)) {}
    ~GtkNotchPlatform() override;

    Result<void> build();

    // notch::Platform
    bool visible() const override { return m_window != nullptr && gtk_widget_get_visible(m_window); }
    void set_geometry(const Geometry& g) override;
    // Opacity applies to the whole window: the outline, the zones and the labels together.
    void set_alpha(double alpha) override { gtk_widget_set_opacity(m_window, alpha); }
    void order_front() override;
    void order_out() override { gtk_widget_hide(m_window); }
    // The flag is kept for later. The window is raised now only if it is already shown.
    void set_raised(bool raised) override {
        m_raised = raised;
        if (raised && visible()) gdk_window_raise(gtk_widget_get_window(m_window));
    }
    // Only stores the state and queues a redraw; the actual painting happens later in draw.
    void set_view(const notch::ViewState& view) override {
        m_view = view;
        gtk_widget_queue_draw(m_area);
    }
    // The LabelId becomes the index into m_labels, so ids must lie in 0..3 to match the STYLES
    // order.
    void set_label(LabelId id, const Label& label) override {
        m_labels[static_cast<int>(id)] = label;
        gtk_widget_queue_draw(m_area);
    }
    void set_accessible_name(const std::string& name) override {
        if (AtkObject* a = gtk_widget_get_accessible(m_area)) atk_object_set_name(a, name.c_str());
    }
    // A window that was never given a setting reports true.
    bool popover_shadow(NativeWindow w) override {
        auto it = m_shadows.find(w.handle);
        return it == m_shadows.end() ? true : it->second;
    }
    // GTK draws no shadow of its own around a borderless window; the setting
    // is kept so that it comes back as it was.
    void set_popover_shadow(NativeWindow w, bool shadow) override { m_shadows[w.handle] = shadow; }
    void set_popover_frame(NativeWindow w, const Rect& frame) override;
    void attach_popover(NativeWindow w) override;
    void detach_popover(NativeWindow w) override;
    void set_popover_level(NativeWindow w, int level) override;
    std::vector<Screen> screens() override;
    std::uint64_t presentation() override;
    bool reduce_motion() override;
    Point pointer() override;
    bool buttons_pressed() override;
    // Counts owner changes of XdndSelection. Callers compare it with a value read earlier to learn
    // whether a drag began anywhere in between.
    std::uint64_t drag_change_count() override { return m_drag_changes; }
    // Recomputes the XInput selection at once, so raw motion is delivered only while some caller
    // wants it.
    void watch_pointer(bool on) override {
        m_watch_pointer = on;
        select_raw();
    }
    void watch_clicks(bool on) override {
        m_watch_clicks = on;
        select_raw();
    }
    void haptic_alignment() override {
        if (m_hooks.haptic_alignment) m_hooks.haptic_alignment();
    }
    std::int64_t wall_ms() override { return notch::now_ms(); }
    // Monotonic time: GLib gives microseconds, so dividing by 1e6 yields seconds that never jump
    // with clock changes.
    double seconds() override { return static_cast<double>(g_get_monotonic_time()) / 1e6; }
    TimerId after(double seconds, std::function<void()> fn) override { return add_timer(seconds, false, std::move(fn)); }
    TimerId every(double seconds, std::function<void()> fn) override { return add_timer(seconds, true, std::move(fn)); }
    // Unknown ids, and one-shot timers that have already fired, are ignored. Removing the source
    // runs its destroy notify, which frees the TimerBox.
    void cancel(TimerId id) override {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        g_source_remove(it->second);
        m_timers.erase(it);
    }

    // Events.
    void draw(cairo_t* cr);
    void crossing(GdkEventCrossing* e);
    void button(GdkEventButton* e);
    void scroll(GdkEventScroll* e);
    gboolean drag_motion(GdkDragContext* ctx, int x, guint time);
    void drag_leave();
    gboolean drag_drop(GdkDragContext* ctx, guint time);
    void drag_data(GdkDragContext* ctx, int x, GtkSelectionData* data, guint time);
    GdkFilterReturn x_event(XEvent* xev);
    void drag_owner_changed() { ++m_drag_changes; }
    // Static GLib timeout callback; its data is the TimerBox created by add_timer.
    static gboolean fire(gpointer data);

private:
    TimerId add_timer(double seconds, bool repeat, std::function<void()> fn);
    double primary_height() const;
    // Turns a GDK rectangle (y grows down from the top) into the y-up space measured from the
    // bottom of the primary monitor. With height 1080, a 32-pixel strip at y 0 becomes y 1048.
    Rect flip(const GdkRectangle& r, double height) const {
        return {static_cast<double>(r.x), height - (r.y + r.height), static_cast<double>(r.width),
                static_cast<double>(r.height)};
    }
    void select_raw();
    void update_shape(int width, int height);
    void context_menu(GdkEventButton* e);
    bool drag_has_files(GdkDragContext* ctx) const;

    NotchPanelHooks m_hooks;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_area = nullptr;
    // Created on the first right-click and reused for every later one.
    GtkWidget* m_menu = nullptr;
    GtkClipboard* m_dnd = nullptr;
    // Decided once in build. When false, update_shape cuts the X window to the outline instead of
    // relying on alpha.
    bool m_composited = false;
    bool m_raised = false;
    // Outline from the latest set_geometry, shared by draw and update_shape.
    notch::Shape m_shape;
    notch::ViewState m_view;
    Label m_labels[4];
    // Keyed by the native window handle; only read back and written, with no effect on drawing.
    std::map<void*, bool> m_shadows;
    // Size request a popover had before docking. An entry exists only from the first
    // set_popover_frame until detach_popover.
    std::map<void*, std::pair<int, int>> m_saved_sizes;
    // Maps our timer ids to GLib source ids. A one-shot leaves the map just before its callback
    // runs.
    std::map<TimerId, guint> m_timers;
    // Starts at 1, so no timer is ever handed out as id 0.
    TimerId m_next_timer = 1;
    // Notch size read from the environment in build; screens() uses it to give the built-in screen
    // a notch.
    std::optional<notch::NotchSize> m_simulated;
    // The XInput opcode, or -1 when the extension is missing or the server refused a selection. At
    // -1, select_raw does nothing and x_event passes every cookie on.
    int m_xi_opcode = -1;
    bool m_watch_pointer = false;
    bool m_watch_clicks = false;
    std::uint64_t m_drag_changes = 0;
    // True from the first accepted drag-motion until drag-leave, so drag_entered is sent once per
    // entry and not on every motion.
    bool m_drag_inside = false;
    notch::ScrollGesture m_scroll;
    // Zero until the asynchronous bus connection has subscribed to the sleep signal.
    guint m_sleep_subscription = 0;
    glib::Obj<GDBusConnection> m_system_bus;
    // Interned in build and compared in x_event and presentation.
    Atom m_active_atom = 0;
    Atom m_desktop_atom = 0;
};

// ---- timers -----------------------------------------------------------------

gboolean GtkNotchPlatform::fire(gpointer data) {
    // The box belongs to the GLib source. A one-shot is taken out of the map first, so a cancel
    // made from inside its own callback finds nothing to remove.
    auto* box = static_cast<TimerBox*>(data);
    if (!box->repeat) box->owner->m_timers.erase(box->id);
    // The callback may cancel this very timer; keep the function alive.
    std::function<void()> fn = box->fn;
    // Read before the call: when a repeating timer cancels itself, g_source_remove runs the
    // destroy notify and the box is deleted during fn().
    const bool repeat = box->repeat;
    fn();
    return repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Negative delays clamp to zero and are rounded to whole milliseconds: 0.25 s gives 250 ms, and
// 0.0004 s gives 0 ms, which fires on the next main-loop pass.
TimerId GtkNotchPlatform::add_timer(double seconds, bool repeat, std::function<void()> fn) {
    const TimerId id = m_next_timer++;
    auto* box = new TimerBox{this, id, repeat, std::move(fn)};
    const guint ms = static_cast<guint>(std::lround(std::max(seconds, 0.0) * 1000));
    const guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &GtkNotchPlatform::fire, box,
                                            [](gpointer p) { delete static_cast<TimerBox*>(p); });
    // The id is recorded after the source is made. This is safe because a timeout cannot fire
    // before control returns to the main loop.
    m_timers[id] = source;
    return id;
}

// ---- the window -------------------------------------------------------------

double GtkNotchPlatform::primary_height() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (m == nullptr) return 0;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    return r.y + r.height;
}

// The frame arrives in y-up coordinates. The window's top is primary_height minus frame.y minus
// the height: with 1080, a frame at y 1048 with height 32 lands at y 0. Sizes are at least 1
// pixel.
void GtkNotchPlatform::set_geometry(const Geometry& g) {
    m_shape = g.shape;
    const int x = static_cast<int>(std::lround(g.frame.x));
    const int width = std::max(1, static_cast<int>(std::lround(g.frame.width)));
    const int height = std::max(1, static_cast<int>(std::lround(g.frame.height)));
    const int y = static_cast<int>(std::lround(primary_height() - g.frame.y - g.frame.height));
    gtk_window_move(GTK_WINDOW(m_window), x, y);
    gtk_widget_set_size_request(m_area, width, height);
    gtk_window_resize(GTK_WINDOW(m_window), width, height);
    // The realized GdkWindow is also moved and resized directly, alongside the GtkWindow requests
    // above.
    if (GdkWindow* w = gtk_widget_get_window(m_window)) gdk_window_move_resize(w, x, y, width, height);
    // The shape and the redraw both use m_shape, which must be stored before them, as the first
    // line does.
    update_shape(width, height);
    gtk_widget_queue_draw(m_area);
}

// Without a compositor the window cannot be see-through: its X shape follows
// the outline instead.
void GtkNotchPlatform::update_shape(int width, int height) {
    // On a compositor, transparency comes from the RGBA visual and from draw clearing to alpha 0,
    // so no shape is needed.
    if (m_composited) return;
    // A one-bit mask: pixels covered by the filled outline become the window's X shape region.
    glib::Ptr<cairo_surface_t, cairo_surface_destroy> mask(cairo_image_surface_create(CAIRO_FORMAT_A1, width, height));
    glib::Ptr<cairo_t, cairo_destroy> owned_cr(cairo_create(mask.get()));
    cairo_t* cr = owned_cr.get();
    // The same flip as draw, so the cut region matches the painted outline.
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
    for (const notch::PathStep& s : notch::outline(m_shape)) {
        switch (s.kind) {
            case notch::StepKind::Move: cairo_move_to(cr, s.to.x, s.to.y); break;
            case notch::StepKind::Line: cairo_line_to(cr, s.to.x, s.to.y); break;
            case notch::StepKind::Curve:
                cairo_curve_to(cr, s.control1.x, s.control1.y, s.control2.x, s.control2.y, s.to.x, s.to.y);
                break;
            case notch::StepKind::Close: cairo_close_path(cr); break;
        }
    }
    cairo_fill(cr);
    // The context is dropped before the mask is read into a region.
    owned_cr.reset();
    glib::Ptr<cairo_region_t, cairo_region_destroy> region(gdk_cairo_region_create_from_surface(mask.get()));
    mask.reset();
    // Outside this region the window neither shows nor receives input, so clicks there reach
    // whatever lies below.
    gtk_widget_shape_combine_region(m_window, region.get());
}

void GtkNotchPlatform::order_front() {
    // The window is a popup that does not accept focus, so showing it does not take focus from the
    // active application.
    if (!gtk_widget_get_visible(m_window)) gtk_widget_show(m_window);
    if (GdkWindow* w = gtk_widget_get_window(m_window)) gdk_window_raise(w);
}

// ---- the docked popover -----------------------------------------------------

void GtkNotchPlatform::set_popover_frame(NativeWindow w, const Rect& frame) {
    // The handle must be a GtkWindow. The first call for a given window records its size request,
    // so detach_popover can restore the floating size.
    auto* win = GTK_WINDOW(w.handle);
    if (!m_saved_sizes.contains(w.handle)) {
        int width = 0, height = 0;
        gtk_widget_get_size_request(GTK_WIDGET(win), &width, &height);
        m_saved_sizes[w.handle] = {width > 0 ? width : POPOVER_WIDTH, height > 0 ? height : POPOVER_HEIGHT};
    }
    const int width = std::max(1, static_cast<int>(std::lround(frame.width)));
    const int height = std::max(1, static_cast<int>(std::lround(frame.height)));
    const int x = static_cast<int>(std::lround(frame.x));
    // The same y-up to y-down conversion that set_geometry uses for the panel.
    const int y = static_cast<int>(std::lround(primary_height() - frame.y - frame.height));
    gtk_widget_set_size_request(GTK_WIDGET(win), width, height);
    gtk_window_resize(win, width, height);
    gtk_window_move(win, x, y);
}

void GtkNotchPlatform::attach_popover(NativeWindow w) {
    // Making the popover transient for the panel window ties it to the panel for the window
    // manager.
    gtk_window_set_transient_for(GTK_WINDOW(w.handle), GTK_WINDOW(m_window));
}

void GtkNotchPlatform::detach_popover(NativeWindow w) {
    auto* win = GTK_WINDOW(w.handle);
    // After this the popover is no longer tied to the panel. Only a window that was framed while
    // docked gets a size back.
    gtk_window_set_transient_for(win, nullptr);
    // The floating popover goes back to its own size.
    if (auto it = m_saved_sizes.find(w.handle); it != m_saved_sizes.end()) {
        gtk_widget_set_size_request(GTK_WIDGET(win), it->second.first, it->second.second);
        gtk_window_resize(win, it->second.first, it->second.second);
        m_saved_sizes.erase(it);
    }
}

void GtkNotchPlatform::set_popover_level(NativeWindow w, int level) {
    auto* win = GTK_WINDOW(w.handle);
    // Keep-above is set at every level. Only levels above LEVEL_PANEL also raise the realized
    // window now.
    gtk_window_set_keep_above(win, TRUE);
    if (level > notch::LEVEL_PANEL)
        if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win))) gdk_window_raise(g);
}

// ---- the desk ---------------------------------------------------------------

std::vector<Screen> GtkNotchPlatform::screens() {
    // Returns the primary monitor first (or monitor 0 when no primary is set), then the others in
    // GDK's order.
    GdkDisplay* display = gdk_display_get_default();
    const int n = gdk_display_get_n_monitors(display);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary == nullptr && n > 0) primary = gdk_display_get_monitor(display, 0);
    const double height = primary_height();
    std::vector<GdkMonitor*> order;
    if (primary != nullptr) order.push_back(primary);
    for (int i = 0; i < n; ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(display, i); m != primary) order.push_back(m);
    // All geometries are gathered first, because the mirror test compares each monitor with every
    // other one.
    std::vector<GdkRectangle> areas;
    for (GdkMonitor* m : order) {
        GdkRectangle r;
        gdk_monitor_get_geometry(m, &r);
        areas.push_back(r);
    }
    std::vector<Screen> out;
    for (std::size_t i = 0; i < order.size(); ++i) {
        GdkRectangle work;
        gdk_monitor_get_workarea(order[i], &work);
        Screen s;
        s.frame = flip(areas[i], height);
        // The work area flipped the same way. It is the monitor minus whatever GDK reports as
        // reserved, such as panels.
        s.visible = flip(work, height);
        // Linux says nothing of which panel is the computer's own; the primary
        // monitor stands for it.
        s.built_in = order[i] == primary;
        // A mirrored monitor: its whole area lies inside another monitor's.
        for (std::size_t j = 0; j < areas.size(); ++j) {
            const GdkRectangle& a = areas[i];
            // Containment is inclusive, so two identical monitors at the same origin each count as
            // mirrored. For example, both of two 1920x1080 monitors at 0,0 are flagged.
            const GdkRectangle& b = areas[j];
            if (j != i && b.x <= a.x && b.y <= a.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height)
                s.mirrored = true;
        }
        // A simulated notch is given only to the built-in screen, and only when the environment
        // supplied a valid size.
        if (s.built_in && m_simulated) s.notch = notch::detect_notch(s.frame, notch::simulated_top_edge(s.frame, *m_simulated));
        out.push_back(s);
    }
    return out;
}

// Full screen is the only presentation X11 tells of: the active window's
// _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN.
std::uint64_t GtkNotchPlatform::presentation() {
    GdkDisplay* display = gdk_display_get_default();
    // On anything other than X11 no presentation bits are reported.
    if (!GDK_IS_X11_DISPLAY(display)) return 0;
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    // The active window may vanish between the two reads. The trap keeps the resulting X error
    // from aborting, and pop_ignored discards it below.
    gdk_x11_display_error_trap_push(display);
    std::uint64_t out = 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    ::Window active = 0;
    // Reads at most one 32-bit window id from the root's _NET_ACTIVE_WINDOW. count and format are
    // checked before the data is dereferenced.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), m_active_atom, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &rest, &data) == Success &&
        data != nullptr) {
        if (count == 1 && format == 32) active = *reinterpret_cast<::Window*>(data);
        XFree(data);
        data = nullptr;
    }
    if (active != 0) {
        const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
        const Atom full = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
        // Reads up to 64 state atoms. Any of them equal to the fullscreen atom sets the
        // full-screen bit.
        if (XGetWindowProperty(dpy, active, state, 0, 64, False, XA_ATOM, &type, &format, &count, &rest, &data) ==
                Success &&
            data != nullptr) {
            const Atom* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count; ++i)
                if (atoms[i] == full) out |= notch::PRESENT_FULL_SCREEN;
            XFree(data);
        }
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return out;
}

// Reduced motion is the inverse of GTK's gtk-enable-animations setting.
bool GtkNotchPlatform::reduce_motion() {
    gboolean animations = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
    return !animations;
}

// Pointer position on the default seat, in root coordinates, flipped to y-up: with a height of
// 1080, screen y 0 becomes 1080. Returns the origin when there is no pointer device.
Point GtkNotchPlatform::pointer() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (device == nullptr) return {};
    int x = 0, y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    return {static_cast<double>(x), primary_height() - y};
}

// Only the left, middle and right buttons count. A missing pointer device reads as no buttons
// pressed.
bool GtkNotchPlatform::buttons_pressed() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (device == nullptr) return false;
    GdkModifierType mask{};
    gdk_device_get_state(device, gdk_get_default_root_window(), nullptr, &mask);
    return (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0;
}

// Called each time a watch flag changes. Both masks are rebuilt from scratch, so clearing a flag
// removes its events.
void GtkNotchPlatform::select_raw() {
    if (m_xi_opcode < 0) return;
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // Raw events reach the root window from the physical (slave) devices
    // wherever the pointer is, so they are selected for all devices; that
    // replaces GDK's own selection for the pair, whose device-list events are
    // kept in it. Synthetic input (XTEST) makes no raw events, so the ordinary
    // pointer events that reach the root window are taken as well.
    unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(raw, XI_HierarchyChanged);
    XISetMask(raw, XI_DeviceChanged);
    XISetMask(raw, XI_PropertyEvent);
    if (m_watch_pointer) XISetMask(raw, XI_RawMotion);
    if (m_watch_clicks) XISetMask(raw, XI_RawButtonPress);
    unsigned char plain[XIMaskLen(XI_LASTEVENT)] = {};
    if (m_watch_pointer) XISetMask(plain, XI_Motion);
    if (m_watch_clicks) XISetMask(plain, XI_ButtonPress);
    XIEventMask masks[2];
    // XIAllDevices includes the physical devices, which are the ones that send the raw events.
    masks[0].deviceid = XIAllDevices;
    masks[0].mask_len = sizeof raw;
    masks[0].mask = raw;
    // The ordinary events are taken from the master devices only.
    masks[1].deviceid = XIAllMasterDevices;
    masks[1].mask_len = sizeof plain;
    masks[1].mask = plain;
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XISelectEvents(dpy, DefaultRootWindow(dpy), masks, 2);
    // If the server refuses, the opcode is dropped, so later calls do nothing and x_event stops
    // taking XInput cookies.
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        log::warn(MODULE, "the X server refused to report the pointer, so the pill cannot follow it");
        m_xi_opcode = -1;
    }
}

// Installed as a filter for every GDK window. It returns GDK_FILTER_CONTINUE in every case, so GDK
// still handles each event itself.
GdkFilterReturn GtkNotchPlatform::x_event(XEvent* xev) {
    // Root PropertyNotify arrives because build added GDK_PROPERTY_CHANGE_MASK to the root window.
    if (xev->type == PropertyNotify && xev->xproperty.window == DefaultRootWindow(xev->xproperty.display)) {
        // Another application came forward, or another workspace.
        if (xev->xproperty.atom == m_active_atom || xev->xproperty.atom == m_desktop_atom)
            with([](Chassis& c) { c.apply(false); });
        return GDK_FILTER_CONTINUE;
    }
    // Only XInput generic events whose cookie data has already been fetched are examined.
    if (xev->type != GenericEvent || xev->xcookie.extension != m_xi_opcode || xev->xcookie.data == nullptr)
        return GDK_FILTER_CONTINUE;
    const int type = xev->xcookie.evtype;
    // Device events on our own windows belong to GDK.
    if ((type == XI_Motion || type == XI_ButtonPress) &&
        static_cast<const XIDeviceEvent*>(xev->xcookie.data)->event != DefaultRootWindow(xev->xcookie.display))
        return GDK_FILTER_CONTINUE;
    if ((type == XI_RawMotion || type == XI_Motion) && m_watch_pointer) {
        // The position comes from pointer() rather than from the event, because raw events carry
        // device values and not a screen position.
        const Point p = pointer();
        with([p](Chassis& c) { c.pointer_moved(p); });
    } else if ((type == XI_RawButtonPress || type == XI_ButtonPress) && m_watch_clicks) {
        const int detail = type == XI_RawButtonPress ? static_cast<const XIRawEvent*>(xev->xcookie.data)->detail
                                                     : static_cast<const XIDeviceEvent*>(xev->xcookie.data)->detail;
        // Only the left and right buttons close the panel. Other button numbers, such as wheel
        // steps, are ignored.
        if (detail != 1 && detail != 3) return GDK_FILTER_CONTINUE;
        // Clicks on the panel itself (and the popover docked in it) are the
        // panel's own; only clicks elsewhere count.
        const Point p = pointer();
        // The current frame is in the same y-up space as pointer(), and its edges count as inside.
        const Chassis* c = notch::chassis_state();
        if (c != nullptr && c->current()) {
            const Rect& f = c->current()->frame;
            if (p.x >= f.x && p.x <= f.x + f.width && p.y >= f.y && p.y <= f.y + f.height) return GDK_FILTER_CONTINUE;
        }
        // Reached only for a left or right press outside the current frame, or when the chassis
        // has no current frame.
        with([](Chassis& ch) { ch.closed(false); });
    }
    return GDK_FILTER_CONTINUE;
}

// ---- drawing ----------------------------------------------------------------

void path_outline(cairo_t* cr, const notch::Shape& shape) {
    // Appends the outline steps to cairo's current path without filling; the caller sets the
    // source and fills.
    for (const notch::PathStep& s : notch::outline(shape)) {
        switch (s.kind) {
            case notch::StepKind::Move: cairo_move_to(cr, s.to.x, s.to.y); break;
            case notch::StepKind::Line: cairo_line_to(cr, s.to.x, s.to.y); break;
            case notch::StepKind::Curve:
                cairo_curve_to(cr, s.control1.x, s.control1.y, s.control2.x, s.control2.y, s.to.x, s.to.y);
                break;
            case notch::StepKind::Close: cairo_close_path(cr); break;
        }
    }
}

void rounded(cairo_t* cr, const Rect& r, double radius) {
    // The radius is clamped to half the smaller side. A 30x12 rectangle with radius 10 gets 6,
    // which turns its ends into semicircles.
    const double c = std::min({radius, r.width / 2, r.height / 2});
    // A new sub-path keeps this rectangle from joining any path already started.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.width - c, r.y + c, c, -M_PI / 2, 0);
    cairo_arc(cr, r.x + r.width - c, r.y + r.height - c, c, 0, M_PI / 2);
    cairo_arc(cr, r.x + c, r.y + r.height - c, c, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + c, r.y + c, c, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void GtkNotchPlatform::draw(cairo_t* cr) {
    // Height of the drawing area, used as the flip axis for both the shapes and the labels.
    const double height = gtk_widget_get_allocated_height(m_area);
    cairo_save(cr);
    // SOURCE with a transparent colour wipes the buffer to alpha 0, so everything outside the
    // outline stays see-through on a compositor. OVER is restored for the rest.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // The layout's coordinates grow upwards from the bottom-left corner.
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
    // The outline is filled solid black beneath everything else.
    path_outline(cr, m_shape);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);

    // Without a layout only the outline and the labels are drawn.
    if (m_view.layout) {
        const notch::Layout& l = *m_view.layout;
        if (m_view.zones) {
            const std::pair<const Rect*, notch::DropSide> zones[] = {{&l.file_zone, notch::DropSide::File},
                                                                     {&l.ask_zone, notch::DropSide::Ask}};
            for (const auto& [zone, side] : zones) {
                // A zone with no width or height is skipped entirely.
                if (zone->width <= 0 || zone->height <= 0) continue;
                rounded(cr, *zone, 10);
                // The zone under the drag gets a faint white fill, kept as a path so the border
                // can still be stroked over it.
                if (m_view.side == side) {
                    cairo_set_source_rgba(cr, 1, 1, 1, 0.1);
                    cairo_fill_preserve(cr);
                }
                cairo_set_source_rgb(cr, 0.227, 0.239, 0.306);
                cairo_set_line_width(cr, 1);
                cairo_stroke(cr);
            }
        }
        // Fills a circle of half d.radius at the dot's centre.
        auto dot = [&](const notch::Dot& d, double r, double g, double b) {
            cairo_set_source_rgb(cr, r, g, b);
            cairo_arc(cr, d.cx, d.cy, d.radius / 2, 0, 2 * M_PI);
            cairo_fill(cr);
        };
        // Kind 1 draws the left dot in the given hue, or a fixed colour when none is given. Kind 2
        // draws the left dot in another fixed colour. Kind 3 draws the right dot. Any other kind
        // draws nothing.
        switch (m_view.dot_kind) {
            case 1:
                if (m_view.hue)
                    dot(l.left_dot, m_view.hue->red, m_view.hue->green, m_view.hue->blue);
                else
                    dot(l.left_dot, 0.949, 0.953, 0.969);
                break;
            case 2: dot(l.left_dot, 0.941, 0.639, 0.353); break;
            case 3: dot(l.right_dot, 0.949, 0.953, 0.969); break;
            default: break;
        }
    }
    // Restoring removes the flip. Labels are drawn in ordinary y-down space, where Pango text is
    // not mirrored.
    cairo_restore(cr);

    for (int i = 0; i < 4; ++i) {
        const Label& label = m_labels[i];
        if (!label.shown) continue;
        const LabelStyle& st = STYLES[i];
        // A fresh layout is built for each shown label on each draw, and freed at the end of the
        // loop body.
        glib::Obj<PangoLayout> owned_layout(pango_cairo_create_layout(cr));
        PangoLayout* layout = owned_layout.get();
        {
            glib::Ptr<PangoFontDescription, pango_font_description_free> font(
                pango_font_description_from_string("Sans"));
            // Absolute size is in device pixels multiplied by PANGO_SCALE.
            pango_font_description_set_absolute_size(font.get(), st.size * PANGO_SCALE);
            pango_font_description_set_weight(font.get(), st.bold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
            pango_layout_set_font_description(layout, font.get());
        }
        if (st.digits) {
            glib::Ptr<PangoAttrList, pango_attr_list_unref> attrs(pango_attr_list_new());
            pango_attr_list_insert(attrs.get(), pango_attr_font_features_new("tnum 1"));
            pango_layout_set_attributes(layout, attrs.get());
        }
        pango_layout_set_text(layout, label.text.c_str(), -1);
        // Width is in Pango units, so text longer than the frame is cut with an ellipsis at the
        // end.
        pango_layout_set_width(layout, static_cast<int>(label.frame.width * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_set_alignment(layout, label.centred ? PANGO_ALIGN_CENTER
                                           : label.right ? PANGO_ALIGN_RIGHT
                                                         : PANGO_ALIGN_LEFT);
        int text_w = 0, text_h = 0;
        pango_layout_get_pixel_size(layout, &text_w, &text_h);
        // Converts the y-up frame to a y-down top, then centres the text vertically. With height
        // 32, a frame at y 4 with height 20 gives top 8, and 16-pixel text starts at 10.
        const double top = height - (label.frame.y + label.frame.height);
        cairo_set_source_rgb(cr, st.r, st.g, st.b);
        cairo_move_to(cr, label.frame.x, top + (label.frame.height - text_h) / 2);
        pango_cairo_show_layout(cr, layout);
    }
}

// ---- input ------------------------------------------------------------------

void GtkNotchPlatform::crossing(GdkEventCrossing* e) {
    // A menu's grab moves the pointer's focus without the pointer moving.
    if (e->mode != GDK_CROSSING_NORMAL) return;
    // Enter and leave share this handler; the event type tells them apart.
    if (e->type == GDK_ENTER_NOTIFY)
        with([](Chassis& c) { c.input(notch::Input::entered()); });
    else
        with([](Chassis& c) { c.input(notch::Input::exited()); });
}

void GtkNotchPlatform::button(GdkEventButton* e) {
    // Double and triple clicks are ignored here; their single presses have already been handled.
    if (e->type != GDK_BUTTON_PRESS) return;
    // A left press goes to the chassis and a right press opens the menu; other buttons do nothing.
    if (e->button == 1)
        with([](Chassis& c) { c.mouse_down(); });
    else if (e->button == 3)
        context_menu(e);
}

void GtkNotchPlatform::context_menu(GdkEventButton* e) {
    // The menu is built once and attached to the drawing area. Later right-clicks only pop it up
    // again.
    if (m_menu == nullptr) {
        m_menu = gtk_menu_new();
        atk_object_set_name(gtk_widget_get_accessible(m_menu), "Pim");
        struct Item {
            const char* text;
            // Each action is a captureless lambda, so it can ride through the signal's gpointer as
            // a plain function pointer.
            void (*act)();
        };
        const Item items[] = {
            {"Use the floating orb", [] { with([](Chassis& c) { c.use_orb(); }); }},
            {"Hide Pim for an hour",
             [] {
                 // The hide is recorded in shared state with the current wall time, and the
                 // chassis is told to hide.
                 notch::with_shared([](notch::Shared& s) { s.hide_for_an_hour(notch::now_ms()); });
                 with([](Chassis& c) { c.hide_hour(); });
             }},
            {"Pim settings", [] { with([](Chassis& c) { c.open_settings(); }); }},
        };
        for (const Item& item : items) {
            GtkWidget* mi = gtk_menu_item_new_with_label(item.text);
            g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer act) {
                                 reinterpret_cast<void (*)()>(act)();
                             }),
                             reinterpret_cast<gpointer>(item.act));
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), mi);
        }
        gtk_widget_show_all(m_menu);
        gtk_menu_attach_to_widget(GTK_MENU(m_menu), m_area, nullptr);
    }
    // Placed at the pointer according to the triggering button event.
    gtk_menu_popup_at_pointer(GTK_MENU(m_menu), reinterpret_cast<GdkEvent*>(e));
}

void GtkNotchPlatform::scroll(GdkEventScroll* e) {
    double delta = 0;
    bool stop = false;
    switch (e->direction) {
        case GDK_SCROLL_UP: delta = -notch::ScrollGesture::THRESHOLD; break;
        case GDK_SCROLL_DOWN: delta = notch::ScrollGesture::THRESHOLD; break;
        case GDK_SCROLL_SMOOTH:
            // One wheel step is one unit, about a threshold's worth.
            delta = e->delta_y * notch::ScrollGesture::THRESHOLD;
            stop = gdk_event_is_scroll_stop_event(reinterpret_cast<GdkEvent*>(e));
            break;
        default: return;
    }
    // feed returns a value only when the accumulated gesture completes; only then does the chassis
    // hear of it.
    if (auto close = m_scroll.feed(delta, e->time, stop))
        with([c = *close](Chassis& ch) { ch.input(notch::Input::scroll(c)); });
}

bool GtkNotchPlatform::drag_has_files(GdkDragContext* ctx) const {
    // True only when the drag offers text/uri-list, the single target registered in build.
    return gtk_drag_dest_find_target(m_area, ctx, nullptr) != GDK_NONE;
}

gboolean GtkNotchPlatform::drag_motion(GdkDragContext* ctx, int x, guint time) {
    const Chassis* c = notch::chassis_state();
    // Drops are accepted only while the panel sits at the notch and is neither hidden nor open.
    const bool takes = c != nullptr && c->spot() == notch::SpotKind::Notch &&
                       c->phase().kind != notch::PhaseKind::Hidden && c->phase().kind != notch::PhaseKind::Open;
    if (!drag_has_files(ctx) || !takes) {
        // Action 0 tells the source the drop would be refused. Returning TRUE still claims the
        // motion, so GTK adds no default handling.
        gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
        return TRUE;
    }
    // The side is chosen from x and the area's width, by the same rule that drag_data uses.
    const notch::DropSide side = notch::drop_side_at(x, gtk_widget_get_allocated_width(m_area), notch::can_ask());
    if (!m_drag_inside) {
        m_drag_inside = true;
        with([](Chassis& ch) { ch.input(notch::Input::drag_entered()); });
    }
    // The side is sent on every motion, so the chassis follows the pointer across the zones.
    with([side](Chassis& ch) { ch.input(notch::Input::drag_side(side == notch::DropSide::Ask)); });
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

// Clearing the flag lets the next entry send drag_entered again.
void GtkNotchPlatform::drag_leave() {
    m_drag_inside = false;
    with([](Chassis& c) { c.input(notch::Input::drag_exited()); });
}

gboolean GtkNotchPlatform::drag_drop(GdkDragContext* ctx, guint time) {
    const GdkAtom target = gtk_drag_dest_find_target(m_area, ctx, nullptr);
    // Without a URI target the drop is refused at once. Otherwise the data is requested and
    // arrives in drag_data.
    if (target == GDK_NONE) {
        gtk_drag_finish(ctx, FALSE, FALSE, time);
        return TRUE;
    }
    gtk_drag_get_data(m_area, ctx, target, time);
    return TRUE;
}

void GtkNotchPlatform::drag_data(GdkDragContext* ctx, int x, GtkSelectionData* data, guint time) {
    // At most 8 paths are kept. URIs that do not map to local file names are skipped.
    std::vector<std::filesystem::path> paths;
    if (glib::Strv uris{gtk_selection_data_get_uris(data)}) {
        for (gchar** u = uris.get(); *u != nullptr && paths.size() < 8; ++u) {
            if (glib::Chars file{g_filename_from_uri(*u, nullptr, nullptr)}) paths.emplace_back(file.get());
        }
    }
    // When nothing usable arrived, the chassis is told the drag left and the drop is reported as
    // failed.
    if (paths.empty()) {
        with([](Chassis& c) { c.input(notch::Input::drag_exited()); });
        gtk_drag_finish(ctx, FALSE, FALSE, time);
        return;
    }
    const notch::DropSide side = notch::drop_side_at(x, gtk_widget_get_allocated_width(m_area), notch::can_ask());
    with([paths = std::move(paths), side](Chassis& c) { c.drop(paths, side); });
    // Success without delete: the source keeps its files, matching the copy action.
    gtk_drag_finish(ctx, TRUE, FALSE, time);
}

// ---- building ---------------------------------------------------------------

GdkFilterReturn on_x_event(GdkXEvent* xev, GdkEvent*, gpointer data) {
    // Trampoline from the GDK filter to the member function; data is the platform registered in
    // build.
    return static_cast<GtkNotchPlatform*>(data)->x_event(static_cast<XEvent*>(xev));
}

// Builds the window and subscribes to every desktop source. Fails before creating anything if the
// display is not X11.
Result<void> GtkNotchPlatform::build() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return fail("the pill needs an X11 display");
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    // An empty variable counts as unset. A malformed value logs a warning and leaves no simulated
    // notch.
    if (const char* sim = std::getenv(SIMULATED_NOTCH_VARIABLE); sim != nullptr && *sim != '\0') {
        m_simulated = notch::parse_notch_size(sim);
        if (!m_simulated)
            log::warn(MODULE, std::string(SIMULATED_NOTCH_VARIABLE) + " should read WIDTHxHEIGHT, such as 200x32");
    }

    // A popup window is override-redirect on X11, so the window manager neither frames nor places
    // it.
    m_window = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWindow* win = GTK_WINDOW(m_window);
    gtk_window_set_title(win, "Pim");
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_resizable(win, FALSE);
    gtk_window_set_accept_focus(win, FALSE);
    gtk_window_set_focus_on_map(win, FALSE);
    gtk_window_set_keep_above(win, TRUE);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DOCK);
    GdkScreen* screen = gtk_widget_get_screen(m_window);
    // Compositing is checked once. The RGBA visual must be set before the window is realized.
    m_composited = gdk_screen_is_composited(screen);
    if (m_composited)
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(m_window, visual);
    // App-paintable stops GTK from painting a background over what draw leaves transparent.
    gtk_widget_set_app_paintable(m_window, TRUE);

    m_area = gtk_drawing_area_new();
    gtk_widget_add_events(m_area, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK |
                                      GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    gtk_container_add(GTK_CONTAINER(m_window), m_area);
    // Returning TRUE ends the draw signal here.
    g_signal_connect(m_area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) {
                         static_cast<GtkNotchPlatform*>(self)->draw(cr);
                         return TRUE;
                     }),
                     this);
    auto crossing = +[](GtkWidget*, GdkEventCrossing* e, gpointer self) {
        static_cast<GtkNotchPlatform*>(self)->crossing(e);
        // Returning FALSE lets crossing events propagate further.
        return FALSE;
    };
    g_signal_connect(m_area, "enter-notify-event", G_CALLBACK(crossing), this);
    g_signal_connect(m_area, "leave-notify-event", G_CALLBACK(crossing), this);
    g_signal_connect(m_area, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) {
                         static_cast<GtkNotchPlatform*>(self)->button(e);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(m_area, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, gpointer self) {
                         static_cast<GtkNotchPlatform*>(self)->scroll(e);
                         return TRUE;
                     }),
                     this);
    // Only file links are taken.
    static const GtkTargetEntry uris[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    // With no default behaviour, motion, highlight and drop are all handled by the handlers below.
    gtk_drag_dest_set(m_area, static_cast<GtkDestDefaults>(0), uris, 1, GDK_ACTION_COPY);
    g_signal_connect(m_area, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, int x, int, guint time, gpointer self) {
                         return static_cast<GtkNotchPlatform*>(self)->drag_motion(ctx, x, time);
                     }),
                     this);
    g_signal_connect(m_area, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
                         static_cast<GtkNotchPlatform*>(self)->drag_leave();
                     }),
                     this);
    g_signal_connect(m_area, "drag-drop",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, int, int, guint time, gpointer self) {
                         return static_cast<GtkNotchPlatform*>(self)->drag_drop(ctx, time);
                     }),
                     this);
    g_signal_connect(m_area, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, int x, int, GtkSelectionData* data, guint,
                                    guint time, gpointer self) {
                         static_cast<GtkNotchPlatform*>(self)->drag_data(ctx, x, data, time);
                     }),
                     this);
    gtk_widget_show(m_area);
    // Realizing now gives the window its GdkWindow, which set_geometry and update_shape use.
    gtk_widget_realize(m_window);
    set_accessible_name("Pim");

    // Screens changed: a forced placement pass.
    auto screens_changed = +[](gpointer) { with([](Chassis& c) { c.apply(true); }); };
    // Swapped with null data, the callback receives only that null and needs no pointer to the
    // platform.
    g_signal_connect_swapped(screen, "monitors-changed", G_CALLBACK(screens_changed), nullptr);
    g_signal_connect_swapped(screen, "size-changed", G_CALLBACK(screens_changed), nullptr);
    // Reduced motion changed: a placement pass refreshes it.
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-enable-animations",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { with([](Chassis& c) { c.apply(false); }); }),
                     nullptr);
    // Another application or workspace: the root window's properties.
    m_active_atom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    m_desktop_atom = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", False);
    GdkWindow* root = gdk_get_default_root_window();
    // Adds property-change events to the root's existing mask instead of replacing it.
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    // A null window installs the filter for all windows, so root events reach x_event.
    gdk_window_add_filter(nullptr, on_x_event, this);
    // XInput 2 for the pointer anywhere; without it the pill is never revealed
    // and outside clicks are seen only as the popover losing focus.
    // GDK has already announced its XInput 2 version for this connection; a
    // second announcement would be refused, so only the opcode is asked for.
    int event = 0, error = 0, opcode = 0;
    // Only the opcode is recorded here. select_raw needs it to be non-negative before it selects
    // anything.
    if (XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error))
        m_xi_opcode = opcode;
    else
        log::warn(MODULE, "XInput 2 is missing, so the pill cannot follow the pointer");
    // A drag starting anywhere takes the drag-and-drop selection.
    m_dnd = gtk_clipboard_get_for_display(display, gdk_atom_intern_static_string("XdndSelection"));
    g_signal_connect(m_dnd, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer self) {
                         static_cast<GtkNotchPlatform*>(self)->drag_owner_changed();
                     }),
                     this);
    // Waking from sleep: the login manager's PrepareForSleep(false).
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr,
              +[](GObject*, GAsyncResult* result, gpointer) {
                  glib::Obj<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
                  if (!bus || g_live == nullptr) return;
                  g_live->m_system_bus = std::move(bus);
                  g_live->m_sleep_subscription = g_dbus_connection_signal_subscribe(
                      g_live->m_system_bus.get(), "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer) {
                          gboolean going = TRUE;
                          g_variant_get(params, "(b)", &going);
                          // The argument is false on wake, which forces a placement pass.
                          if (!going) with([](Chassis& c) { c.apply(true); });
                      },
                      nullptr, nullptr);
              },
              nullptr);
    // Set last, so the bus callback only ever sees a fully built platform.
    g_live = this;
    return {};
}

GtkNotchPlatform::~GtkNotchPlatform() {
    // Cleared first, so a bus reply arriving during teardown finds no object.
    if (g_live == this) g_live = nullptr;
    // Removing each source runs its destroy notify, which frees that timer's TimerBox.
    for (auto& [id, source] : m_timers) g_source_remove(source);
    gdk_window_remove_filter(nullptr, on_x_event, this);
    if (m_system_bus && m_sleep_subscription != 0)
        g_dbus_connection_signal_unsubscribe(m_system_bus.get(), m_sleep_subscription);
    m_system_bus.reset();
    // Only the handlers connected with this as their data are disconnected.
    if (m_dnd != nullptr) g_signal_handlers_disconnect_by_data(m_dnd, this);
    if (m_window != nullptr) gtk_widget_destroy(m_window);
}

}  // namespace

// Factory: a failed build passes its error on, and the unique_ptr destroys the half-built panel.
Result<std::unique_ptr<notch::Platform>> build_notch_panel(NotchPanelHooks hooks) {
    auto panel = std::make_unique<GtkNotchPlatform>(std::move(hooks));
    if (auto ok = panel->build(); !ok) return std::unexpected(ok.error());
    return std::unique_ptr<notch::Platform>(std::move(panel));
}

}  // namespace tessel::platform
