#pragma once
// A StatusNotifierWatcher and its host, on a bus connection of its own: it
// takes (or refuses) items' registrations, says through
// IsStatusNotifierHostRegistered whether a host shows them, and tells of a
// host coming or going the ways real watchers do: the Registered and
// Unregistered signals, PropertiesChanged with the value, or
// PropertiesChanged naming the property as changed.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/glib_ptr.hpp"

namespace tessel::test {

// Runs the default main context until `done` holds or ten seconds pass.
template <class Done>
bool spin_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

inline glib::Obj<GDBusConnection> connect_to(const std::string& address) {
    glib::ErrorPtr error;
    glib::Obj<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, glib::out(error)));
    EXPECT_TRUE(bus) << glib::message_or(error, "no bus");
    return bus;
}

// How a watcher tells of a change of host.
enum class Announce { signals, property_value, property_invalidated };

// Every way a watcher may tell of a host coming or going, for the tests that
// must hold whichever one a desktop's watcher uses.
struct AnnounceCase {
    const char* what;
    Announce how;
};
inline constexpr AnnounceCase ANNOUNCE_CASES[] = {
    {"the host signals", Announce::signals},
    {"PropertiesChanged with the value", Announce::property_value},
    {"PropertiesChanged naming the property", Announce::property_invalidated},
};

struct WatcherOptions {
    bool host = true;            // a host is registered from the start
    bool refuse = false;         // refuses every item
    bool host_property = true;   // has the IsStatusNotifierHostRegistered property at all
};

class FakeWatcher {
public:
    FakeWatcher(const std::string& address, const char* name, WatcherOptions options = {})
        : m_name(name), m_options(options), m_host(options.host) {
        m_bus = connect_to(address);
        glib::ErrorPtr error;
        std::string xml = std::string("<node><interface name='") + name +
                          "'><method name='RegisterStatusNotifierItem'><arg name='service' type='s' "
                          "direction='in'/></method>"
                          "<signal name='StatusNotifierHostRegistered'/><signal name='StatusNotifierHostUnregistered'/>";
        if (options.host_property) xml += "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>";
        xml += "</interface></node>";
        m_node.reset(g_dbus_node_info_new_for_xml(xml.c_str(), glib::out(error)));
        static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
        m_object = g_dbus_connection_register_object(m_bus.get(), "/StatusNotifierWatcher", m_node->interfaces[0],
                                                     &vtable, this, nullptr, glib::out(error));
        EXPECT_NE(m_object, 0u) << glib::message_or(error, "not exported");
        m_own = g_bus_own_name_on_connection(
            m_bus.get(), name, G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->m_owned = true; },
            nullptr, this, nullptr);
        EXPECT_TRUE(spin_until([&] { return m_owned; })) << name;
    }
    ~FakeWatcher() {
        g_bus_unown_name(m_own);
        g_dbus_connection_unregister_object(m_bus.get(), m_object);
        g_dbus_connection_close_sync(m_bus.get(), nullptr, nullptr);
    }
    FakeWatcher(const FakeWatcher&) = delete;
    FakeWatcher& operator=(const FakeWatcher&) = delete;

    const std::vector<std::string>& items() const { return m_items; }
    int registrations() const { return m_registrations; }
    // The unique name of the last one that asked to register, taken or not.
    const std::string& caller() const { return m_caller; }
    int host_reads() const { return m_host_reads; }
    GDBusConnection* bus() const { return m_bus.get(); }

    // A host registering or going away, told as `how` says.
    void set_host(bool host, Announce how) {
        m_host = host;
        switch (how) {
            case Announce::signals:
                emit(host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered");
                break;
            case Announce::property_value: {
                GVariantBuilder changed;
                g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered", g_variant_new_boolean(host));
                properties_changed(g_variant_builder_end(&changed), nullptr);
                break;
            }
            case Announce::property_invalidated: {
                const gchar* names[] = {"IsStatusNotifierHostRegistered", nullptr};
                properties_changed(g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), names);
                break;
            }
        }
    }

private:
    void emit(const char* signal) {
        g_dbus_connection_emit_signal(m_bus.get(), nullptr, "/StatusNotifierWatcher", m_name.c_str(), signal, nullptr,
                                      nullptr);
    }
    static constexpr const gchar* NONE[] = {nullptr};
    void properties_changed(GVariant* changed, const gchar* const* invalidated) {
        g_dbus_connection_emit_signal(m_bus.get(), nullptr, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged",
                                      g_variant_new("(s@a{sv}^as)", m_name.c_str(), changed,
                                                    invalidated != nullptr ? invalidated : NONE),
                                      nullptr);
    }

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        ++self->m_registrations;
        self->m_caller = sender;
        if (self->m_options.refuse)
            return g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Refused", "no items here");
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // The item names itself by its unique bus name, as the sender is.
        EXPECT_STREQ(service, sender);
        self->m_items.emplace_back(service);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                                 gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        ++self->m_host_reads;
        return g_variant_new_boolean(self->m_host ? TRUE : FALSE);
    }

    std::string m_name;
    WatcherOptions m_options;
    bool m_host = true;
    glib::Obj<GDBusConnection> m_bus;
    glib::Ptr<GDBusNodeInfo, g_dbus_node_info_unref> m_node;
    guint m_object = 0;
    guint m_own = 0;
    bool m_owned = false;
    int m_registrations = 0;
    std::string m_caller;
    int m_host_reads = 0;
    std::vector<std::string> m_items;
};

}  // namespace tessel::test
