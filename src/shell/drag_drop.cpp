// Files dragged over a window whose page does not take drops itself.
#include "shell/shell_impl.hpp"

namespace tessel::shell {
namespace {

// Files dragged over a view whose window hands drops to the program: the
// shell claims the drag from WebKit and reports entered, moved, dropped and
// left. GTK sends a leave right before every drop, so a leave is reported
// only once the main loop is idle and no drop has started meanwhile.
void send_drag(Shell::Impl* impl, Window* w, DragDropEvent event) {
    if (impl->hooks.drag_drop) impl->hooks.drag_drop(w->label, event);
}

}  // namespace

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    Window* w = impl->find_by_view(WEBKIT_WEB_VIEW(widget));
    if (w == nullptr) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    const double scale = gtk_widget_get_scale_factor(widget);
    DragDropEvent event;
    event.kind = w->drag_inside ? DragDropEvent::Kind::moved : DragDropEvent::Kind::entered;
    event.x = x * scale;
    event.y = y * scale;
    w->drag_inside = true;
    w->drop_started = false;
    send_drag(impl, w, std::move(event));
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    Window* w = impl->find_by_view(WEBKIT_WEB_VIEW(widget));
    if (w == nullptr) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    struct Later {
        Shell::Impl* impl;
        std::string label;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
            auto* later = static_cast<Later*>(p);
            Window* w = later->impl->find(later->label);
            if (w != nullptr && w->drag_inside && !w->drop_started) {
                w->drag_inside = false;
                send_drag(later->impl, w, DragDropEvent{DragDropEvent::Kind::left, 0, 0, {}});
            }
            return G_SOURCE_REMOVE;
        },
        new Later{impl, w->label}, [](gpointer p) { delete static_cast<Later*>(p); });
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    Window* w = impl->find_by_view(WEBKIT_WEB_VIEW(widget));
    if (w == nullptr) return FALSE;
    const double scale = gtk_widget_get_scale_factor(widget);
    w->drop_started = true;
    w->drop_x = x * scale;
    w->drop_y = y * scale;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    Window* w = impl->find_by_view(WEBKIT_WEB_VIEW(widget));
    if (w == nullptr) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    DragDropEvent event;
    event.kind = DragDropEvent::Kind::dropped;
    event.x = w->drop_x;
    event.y = w->drop_y;
    if (glib::Strv uris{gtk_selection_data_get_uris(selection)}) {
        for (gchar** u = uris.get(); *u != nullptr; ++u)
            if (glib::Chars file{g_filename_from_uri(*u, nullptr, nullptr)}) event.paths.emplace_back(file.get());
    }
    gtk_drag_finish(context, !event.paths.empty(), FALSE, time);
    w->drag_inside = false;
    w->drop_started = false;
    send_drag(impl, w, std::move(event));
}

}  // namespace tessel::shell
