// A tray host stand-in for the end-to-end tests: a StatusNotifierWatcher on
// the session bus that takes items' registrations, and a host that clicks
// them. It prints "ready" once it owns the watcher name, "item NAME" for each
// item registered, and "activated" once an item answered a click; a line
// "activate X Y" on its standard input left-clicks the last item at that
// point of the screen. It gives the name up when it ends (SIGTERM or SIGINT).
//
// Started with --no-host it is a watcher with no host behind it, as a
// desktop's watcher service is in a session whose panel is an XEmbed tray:
// IsStatusNotifierHostRegistered is false and nothing shows the items. A line
// "host" on its standard input registers the host late, "unhost" drops it;
// each is told as real watchers tell it (the StatusNotifierHostRegistered or
// StatusNotifierHostUnregistered signal and PropertiesChanged) and answered
// with "host on" or "host off". Each read of that property prints "host read".
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Host {
    GMainLoop* loop = nullptr;
    std::string interface_name;
    bool host = true;
    std::string last_item;
    std::string pending;  // standard input not yet ended by a newline
    GDBusNodeInfo* node = nullptr;
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        host->last_item = service;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        say(std::string("item ") + service);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
        const gchar* items[] = {host->last_item.c_str(), nullptr};
        return g_variant_new_strv(items, host->last_item.empty() ? 0 : 1);
    }
    if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) {
        say("host read");
        return g_variant_new_boolean(host->host);
    }
    return g_variant_new_int32(0);
}

void activate(Host* host, GDBusConnection* bus, int x, int y) {
    if (host->last_item.empty()) {
        std::fprintf(stderr, "no item to click\n");
        return;
    }
    const std::string item_interface =
        host->interface_name.starts_with("org.kde.") ? "org.kde.StatusNotifierItem" : "org.freedesktop.StatusNotifierItem";
    g_dbus_connection_call(
        bus, host->last_item.c_str(), "/StatusNotifierItem", item_interface.c_str(), "Activate",
        g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply != nullptr) {
                g_variant_unref(reply);
                say("activated");
            } else {
                std::fprintf(stderr, "the item did not take the click: %s\n", error->message);
                g_error_free(error);
            }
        },
        nullptr);
}

struct Input {
    Host* host;
    GDBusConnection* bus;
};

void set_host(Host* host, GDBusConnection* bus, bool on) {
    host->host = on;
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", host->interface_name.c_str(),
                                  on ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                  nullptr);
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered", g_variant_new_boolean(on));
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", host->interface_name.c_str(), &changed, nullptr),
                                  nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    say(on ? "host on" : "host off");
}

gboolean on_input(gint fd, GIOCondition, gpointer data) {
    auto* in = static_cast<Input*>(data);
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return G_SOURCE_REMOVE;
    in->host->pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end = 0;
    while ((end = in->host->pending.find('\n')) != std::string::npos) {
        const std::string line = in->host->pending.substr(0, end);
        in->host->pending.erase(0, end + 1);
        int x = 0;
        int y = 0;
        if (std::sscanf(line.c_str(), "activate %d %d", &x, &y) == 2) activate(in->host, in->bus, x, y);
        else if (line == "host") set_host(in->host, in->bus, true);
        else if (line == "unhost") set_host(in->host, in->bus, false);
    }
    return G_SOURCE_CONTINUE;
}

void on_acquired(GDBusConnection*, const gchar*, gpointer) { say("ready"); }

void on_lost(GDBusConnection*, const gchar* name, gpointer data) {
    std::fprintf(stderr, "could not own %s on the session bus\n", name);
    g_main_loop_quit(static_cast<Host*>(data)->loop);
}

gboolean on_signal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    Host host;
    host.interface_name = "org.kde.StatusNotifierWatcher";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-host") == 0)
            host.host = false;
        else
            host.interface_name = argv[i];
    }
    host.loop = g_main_loop_new(nullptr, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    const std::string xml = "<node><interface name='" + host.interface_name +
                            "'>"
                            "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
                            "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
                            "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                            "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                            "<property name='ProtocolVersion' type='i' access='read'/>"
                            "<signal name='StatusNotifierHostRegistered'/>"
                            "<signal name='StatusNotifierHostUnregistered'/>"
                            "</interface></node>";
    host.node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", host.node->interfaces[0], &vtable, &host, nullptr,
                                      nullptr);
    const guint id = g_bus_own_name_on_connection(bus, host.interface_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                  on_acquired, on_lost, &host, nullptr);
    Input input{&host, bus};
    g_unix_fd_add(STDIN_FILENO, G_IO_IN, on_input, &input);
    g_unix_signal_add(SIGTERM, on_signal, host.loop);
    g_unix_signal_add(SIGINT, on_signal, host.loop);
    g_main_loop_run(host.loop);
    g_bus_unown_name(id);
    g_dbus_node_info_unref(host.node);
    g_object_unref(bus);
    g_main_loop_unref(host.loop);
    return 0;
}
