// Picking a window with a crosshair and capturing it, on X11. The pointer and
// keyboard are grabbed on the root window; a left click picks the window under
// it, Escape or any other button cancels. The window is read back with GDK and
// written as a PNG; scaling uses GdkPixbuf alone, so it may run on any thread.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "core/glib_ptr.hpp"
#include "core/log.hpp"
#include "platform/screen.hpp"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;

// Writes bytes to a file that must not exist yet.
Result<void> write_new(const fs::path& path, const gchar* data, gsize size) {
    // O_CREAT with O_EXCL fails if the path already exists, and O_NOFOLLOW refuses a symbolic link
    // as the last component. So a capture never overwrites or follows an existing file, and mode
    // 0600 leaves it to the owner alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::strerror(errno));
    gsize done = 0;
    // write may store fewer bytes than asked. The loop resumes from the offset reached until all
    // size bytes are out, and retries when a signal interrupts it.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is copied before close, which may change it.
            const std::string why = std::strerror(errno);
            ::close(fd);
            return fail(why);
        }
        done += static_cast<gsize>(n);
    }
    if (::close(fd) != 0) return fail(std::strerror(errno));
    return {};
}

Result<void> save_png(GdkPixbuf* pixbuf, const fs::path& path) {
    glib::Chars data;
    gsize size = 0;
    glib::ErrorPtr error;
    // The whole PNG is encoded in memory first, so an encoding failure creates no file.
    if (!gdk_pixbuf_save_to_buffer(pixbuf, glib::out(data), &size, "png", glib::out(error), nullptr))
        return fail(glib::message_or(error, "the picture could not be encoded"));
    return write_new(path, data.get(), size);
}

bool has_wm_state(Display* dpy, Window w) {
    // Looked up on the first call and cached for the rest of the process.
    static Atom wm_state = None;
    if (wm_state == None) wm_state = XInternAtom(dpy, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Reading zero length asks only for the property's type. Type None means the window carries no
    // WM_STATE, which window managers set on application windows.
    const int rc = XGetWindowProperty(dpy, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &items, &after, &data);
    if (data != nullptr) XFree(data);
    return rc == Success && type != None;
}

// The application's own window inside what the click hit: a window manager's
// frame holds it a level or two down. Breadth-first, bounded.
Window client_of(Display* dpy, Window top) {
    if (has_wm_state(dpy, top)) return top;
    // Each entry pairs a window with its depth below top. Children are checked for WM_STATE when
    // their parent is popped, but enqueued only from depths 0 to 2. So the search reaches four
    // levels down and queries at most 256 windows.
    std::deque<std::pair<Window, int>> queue{{top, 0}};
    int visited = 0;
    while (!queue.empty() && visited < 256) {
        auto [w, depth] = queue.front();
        queue.pop_front();
        ++visited;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // A window destroyed since the click makes XQueryTree fail; it is skipped.
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) continue;
        for (unsigned i = 0; i < count; ++i) {
            if (has_wm_state(dpy, children[i])) {
                Window found = children[i];
                XFree(children);
                return found;
            }
            if (depth < 3) queue.emplace_back(children[i], depth + 1);
        }
        if (children != nullptr) XFree(children);
    }
    return top;  // no window manager: the top-level window is the application's
}

// Lives on the heap and deletes itself in finish, which runs exactly once: on a start failure, a
// click, Escape, another button or the time limit. After start returns, only the X event filter
// and the timeout hold the pointer.
class Picker {
public:
    Picker(fs::path png, std::function<void(Result<void>)> done) : m_png(std::move(png)), m_done(std::move(done)) {}

    void start(std::chrono::milliseconds limit) {
        GdkDisplay* display = gdk_display_get_default();
        // Under a non-X11 GDK backend there is no X display to grab, so picking ends here.
        if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
            finish(fail("picking a window needs an X11 session"));
            return;
        }
        m_dpy = GDK_DISPLAY_XDISPLAY(display);
        m_root = DefaultRootWindow(m_dpy);
        m_cursor = XCreateFontCursor(m_dpy, XC_crosshair);
        // The grab sends every button press to this client, wherever on screen it lands, and shows
        // the crosshair meanwhile.
        const int pointer = XGrabPointer(m_dpy, m_root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                                         m_cursor, CurrentTime);
        if (pointer != GrabSuccess) {
            // Frees the cursor created above; nothing has been grabbed yet.
            release();
            finish(fail("the pointer is held by another program"));
            return;
        }
        // Its result is not checked: picking goes on with the pointer grab alone.
        XGrabKeyboard(m_dpy, m_root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XFlush(m_dpy);
        m_grabbed = true;
        // A filter on no window sees every X event before GDK handles it; this is how the grabbed
        // clicks and keys reach the picker.
        gdk_window_add_filter(nullptr, &Picker::filter, this);
        // When limit milliseconds pass without a pick, timed_out cancels just as Escape would.
        m_timeout = g_timeout_add(static_cast<guint>(limit.count()), &Picker::timed_out, this);
    }

private:
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* self = static_cast<Picker*>(data);
        auto* ev = static_cast<XEvent*>(xevent);
        // Button 1 picks and any other button cancels. The event is removed so GDK never
        // dispatches it.
        if (ev->type == ButtonPress) {
            if (ev->xbutton.button == Button1)
                self->pick(ev->xbutton.x_root, ev->xbutton.y_root);
            else
                self->cancel();
            return GDK_FILTER_REMOVE;
        }
        if (ev->type == KeyPress) {
            // The keysym is read from index 0, the unshifted one. Other keys are swallowed and do
            // nothing.
            if (XLookupKeysym(&ev->xkey, 0) == XK_Escape) self->cancel();
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }

    static gboolean timed_out(gpointer data) {
        auto* self = static_cast<Picker*>(data);
        // Zeroed before cancel, so release does not remove the source that is already ending by
        // returning G_SOURCE_REMOVE.
        self->m_timeout = 0;
        self->cancel();
        return G_SOURCE_REMOVE;
    }

    void cancel() {
        release();
        // A cancel reports success, the same as a capture, but writes no file.
        finish({});
    }

    void pick(int x, int y) {
        // Released first, so the pointer and keyboard return to the user even while the capture
        // runs or fails.
        release();
        Window child = 0;
        int wx = 0, wy = 0;
        // Translating root coordinates into the root itself sets child to root's direct child
        // under the pointer: the frame or top-level window, or None over the bare desktop.
        XTranslateCoordinates(m_dpy, m_root, m_root, x, y, &wx, &wy, &child);
        if (child == None) {
            finish({});  // the desktop itself: no window picked
            return;
        }
        finish(capture(client_of(m_dpy, child)));
    }

    Result<void> capture(Window w) {
        XWindowAttributes attrs{};
        // Unmapped, hidden or zero-sized windows are refused before any read.
        if (!XGetWindowAttributes(m_dpy, w, &attrs) || attrs.map_state != IsViewable || attrs.width <= 0 || attrs.height <= 0)
            return fail("the window is not on screen");
        GdkDisplay* display = gdk_display_get_default();
        // The window may vanish between the click and the read; X errors raised meanwhile are
        // trapped and dropped.
        gdk_x11_display_error_trap_push(display);
        glib::Obj<GdkPixbuf> pixbuf;
        {
            glib::Obj<GdkWindow> foreign(gdk_x11_window_foreign_new_for_display(display, w));
            // The whole window is read from its own origin at the width and height just queried.
            if (foreign) pixbuf.reset(gdk_pixbuf_get_from_window(foreign.get(), 0, 0, attrs.width, attrs.height));
        }
        gdk_x11_display_error_trap_pop_ignored(display);
        if (!pixbuf) return fail("the window could not be read");
        return save_png(pixbuf.get(), m_png);
    }

    void release() {
        if (m_grabbed) {
            // The filter is removed before ungrabbing, so no further events reach a picker about
            // to be deleted.
            gdk_window_remove_filter(nullptr, &Picker::filter, this);
            XUngrabKeyboard(m_dpy, CurrentTime);
            XUngrabPointer(m_dpy, CurrentTime);
            m_grabbed = false;
        }
        if (m_cursor != None) {
            XFreeCursor(m_dpy, m_cursor);
            m_cursor = None;
        }
        if (m_dpy != nullptr) XFlush(m_dpy);
        // Removing the timeout keeps timed_out from firing on a deleted picker.
        if (m_timeout != 0) {
            g_source_remove(m_timeout);
            m_timeout = 0;
        }
    }

    // Answers once and lets the picker go.
    void finish(Result<void> result) {
        // Moved out before delete this, since the member dies with the object. The callback runs
        // after the picker is gone, so it may start a new pick.
        auto done = std::move(m_done);
        delete this;
        if (done) done(std::move(result));
    }

    fs::path m_png;
    std::function<void(Result<void>)> m_done;
    Display* m_dpy = nullptr;
    Window m_root = None;
    Cursor m_cursor = None;
    bool m_grabbed = false;
    guint m_timeout = 0;
};

class X11Capture final : public ScreenCapture {
public:
    // X11 asks no permission to read other windows.
    bool preflight() override { return true; }
    void request_access() override {}
    void pick_window(const fs::path& png, std::chrono::milliseconds limit, std::function<void(Result<void>)> done) override {
        (new Picker(png, std::move(done)))->start(limit);
    }
    Result<void> shrink(const fs::path& png, int longest) override {
        glib::ErrorPtr error;
        glib::Obj<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(png.c_str(), glib::out(error)));
        if (!pixbuf) return fail(glib::message_or(error, "the picture could not be read"));
        const int w = gdk_pixbuf_get_width(pixbuf.get());
        const int h = gdk_pixbuf_get_height(pixbuf.get());
        // Example: a 3000 by 2000 capture with longest 1000 gives scale 1/3, so 1000 by 667. One
        // already within the limit is left as it is.
        if (w <= longest && h <= longest) return {};
        const double scale = static_cast<double>(longest) / std::max(w, h);
        const int sw = std::max(1, static_cast<int>(w * scale + 0.5));
        const int sh = std::max(1, static_cast<int>(h * scale + 0.5));
        glib::Obj<GdkPixbuf> scaled(
            gdk_pixbuf_scale_simple(pixbuf.get(), std::min(sw, longest), std::min(sh, longest), GDK_INTERP_BILINEAR));
        pixbuf.reset();
        if (!scaled) return fail("the picture could not be scaled");
        // Written beside it under a name of the same pattern, then moved over it.
        fs::path next = png;
        // Example: shot.png is written as shot-scaled.png in the same folder. write_new fails if
        // that name already exists.
        next.replace_filename(png.stem().string() + "-scaled.png");
        auto saved = save_png(scaled.get(), next);
        scaled.reset();
        if (!saved) return saved;
        std::error_code ec;
        // A rename within one folder replaces the capture in a single step, so readers never see a
        // half-written file.
        fs::rename(next, png, ec);
        if (ec) {
            // The scaled copy is deleted so it does not block the next shrink.
            fs::remove(next, ec);
            return fail("the scaled picture could not replace the capture");
        }
        return {};
    }
};

}  // namespace

std::shared_ptr<ScreenCapture> desktop_screen_capture() { return std::make_shared<X11Capture>(); }

}  // namespace tessel::platform
