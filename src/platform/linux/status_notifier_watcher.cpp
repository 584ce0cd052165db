#include "platform/linux/status_notifier_watcher.hpp"

#include <string_view>
#include <utility>

#include "core/glib_ptr.hpp"
#include "core/log.hpp"

namespace tessel::platform {
namespace {

constexpr const char* HOST_PROPERTY = "IsStatusNotifierHostRegistered";

}  // namespace

WatcherHost::WatcherHost(GDBusConnection* bus, std::string name, std::string owner,
                         std::function<void(bool)> on_change)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(bus))),
      m_name(std::move(name)),
      m_owner(std::move(owner)),
      m_on_change(std::move(on_change)),
      m_cancel(g_cancellable_new()) {
    // Subscribed before the first read, so that no change falls between the
    // answer and the subscription. Watchers differ in how they tell: some
    // send StatusNotifierHostRegistered (and Unregistered), some only
    // PropertiesChanged; both are followed.
    m_own_signals = g_dbus_connection_signal_subscribe(m_bus, m_owner.c_str(), m_name.c_str(), nullptr,
                                                       STATUS_NOTIFIER_WATCHER_PATH, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    m_properties = g_dbus_connection_signal_subscribe(m_bus, m_owner.c_str(), "org.freedesktop.DBus.Properties",
                                                      "PropertiesChanged", STATUS_NOTIFIER_WATCHER_PATH,
                                                      m_name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this,
                                                      nullptr);
    read();
}

WatcherHost::~WatcherHost() {
    // A read still under way answers with "cancelled" and leaves this alone.
    g_cancellable_cancel(m_cancel);
    g_object_unref(m_cancel);
    g_dbus_connection_signal_unsubscribe(m_bus, m_own_signals);
    g_dbus_connection_signal_unsubscribe(m_bus, m_properties);
    g_object_unref(m_bus);
}

void WatcherHost::read() {
    // Addressed to the owner we follow, not the name: a successor under the
    // same name is another watcher, followed by another object.
    g_dbus_connection_call(m_bus, m_owner.c_str(), STATUS_NOTIFIER_WATCHER_PATH, "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", m_name.c_str(), HOST_PROPERTY), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, STATUS_NOTIFIER_CALL_LIMIT_MS, m_cancel, on_read, this);
}

void WatcherHost::on_read(GObject* source, GAsyncResult* result, gpointer data) {
    glib::ErrorPtr error;
    glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* self = static_cast<WatcherHost*>(data);
    if (reply) {
        glib::Variant boxed(g_variant_get_child_value(reply.get(), 0));
        glib::Variant value(g_variant_get_variant(boxed.get()));
        if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
            self->set(g_variant_get_boolean(value.get()) == TRUE);
            return;
        }
    }
    // A watcher that cannot say it has a host is not trusted to show the
    // item: the XEmbed icon stays, which is seen wherever a tray is.
    log::warn("tray", self->m_name + " did not say whether a host shows its items (" +
                          glib::message_or(error, "not a yes or no") + ")");
    self->set(false);
}

void WatcherHost::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                            const gchar* member, GVariant* parameters, gpointer data) {
    auto* self = static_cast<WatcherHost*>(data);
    const std::string_view signal(member);
    if (std::string_view(interface) != "org.freedesktop.DBus.Properties") {
        if (signal == "StatusNotifierHostRegistered") self->set(true);
        // Another host may still be there: the watcher knows.
        else if (signal == "StatusNotifierHostUnregistered") self->read();
        return;
    }
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    glib::Variant changed(g_variant_get_child_value(parameters, 1));
    gboolean host = FALSE;
    if (g_variant_lookup(changed.get(), HOST_PROPERTY, "b", &host)) {
        self->set(host == TRUE);
        return;
    }
    glib::Variant invalidated(g_variant_get_child_value(parameters, 2));
    const gsize count = g_variant_n_children(invalidated.get());
    for (gsize i = 0; i < count; ++i) {
        const gchar* name = nullptr;
        g_variant_get_child(invalidated.get(), i, "&s", &name);
        if (std::string_view(name) == HOST_PROPERTY) return self->read();
    }
}

void WatcherHost::set(bool host) {
    if (m_host == host) return;
    m_host = host;
    if (m_on_change) m_on_change(host);
}

}  // namespace tessel::platform
