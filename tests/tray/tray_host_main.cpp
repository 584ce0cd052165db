// A tray host stand-in for the end-to-end tests: it owns the
// StatusNotifierWatcher name on the session bus, prints "ready" once it has
// it, and gives it up when it ends (SIGTERM or SIGINT). It shows no items:
// the application only asks whether a host is there.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>

namespace {

void on_acquired(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar* name, gpointer loop) {
    std::fprintf(stderr, "could not own %s on the session bus\n", name);
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

gboolean on_signal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "org.kde.StatusNotifierWatcher";
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const guint id = g_bus_own_name(G_BUS_TYPE_SESSION, name, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, on_acquired,
                                    on_lost, loop, nullptr);
    g_unix_signal_add(SIGTERM, on_signal, loop);
    g_unix_signal_add(SIGINT, on_signal, loop);
    g_main_loop_run(loop);
    g_bus_unown_name(id);
    g_main_loop_unref(loop);
    return 0;
}
