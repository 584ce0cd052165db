/*
 * Runs a notification service on the session bus, claiming the freedesktop notifications name from
 * its own thread with a private main context and loop. start blocks, through a promise, until that
 * thread has connected, registered the object and asked for the name; on failure it tears
 * everything down and returns a message. Each Notify call is recorded so tests can wait for it,
 * and in silent mode calls are held unanswered until the destructor releases them. The destructor
 * quits the loop from inside its own context, joins the thread, then frees the held calls, the
 * connection, the loop and the context.
 */
#include "support/notify_listener.hpp"

#include <gio/gio.h>

#include <future>
#include <vector>

namespace tessel::stand_in {
namespace {

constexpr const char* NAME = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
// Introspection data for the four methods that on_call answers by name.
constexpr const char* XML = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
  </interface>
</node>)";

// Runs on the listener's thread; data is the NotifyListener given as user data at registration.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* listener = static_cast<NotifyListener*>(data);
    const std::string m = method;
    // Every notification asked for is recorded, answered or not.
    if (m == "Notify") {
        const gchar* app = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        // Children 0, 3 and 4 of the Notify arguments are the first, fourth and fifth strings;
        // "&s" borrows pointers into params instead of copying them.
        g_variant_get_child(params, 0, "&s", &app);
        g_variant_get_child(params, 3, "&s", &summary);
        g_variant_get_child(params, 4, "&s", &body);
        listener->record({app ? app : "", summary ? summary : "", body ? body : ""});
    }
    // The extra reference keeps the invocation alive with no reply sent, so the caller's call
    // stays pending until the destructor drops it.
    if (listener->silent) {
        listener->hold(g_object_ref(invocation));
        return;
    }
    if (m == "Notify") {
        // One counter for the whole process, shared by every listener, so the first id returned is
        // 1.
        static guint32 next = 0;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++next));
    } else if (m == "GetCapabilities") {
        // The array ends at the first null, so without markup it holds only "body".
        const gchar* caps[] = {"body", listener->markup ? "body-markup" : nullptr, nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "tessel-test-listener", "Tessel", "1", "1.2"));
    } else {
        // CloseNotification gets an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

// Only method calls are handled; there are no properties.
const GDBusInterfaceVTable VTABLE = {on_call, nullptr, nullptr, {}};

}  // namespace

struct NotifyListener::Impl {
    std::vector<GDBusMethodInvocation*> held;  // touched on the listener's thread only
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::thread thread;
};

std::optional<std::string> NotifyListener::start(NotifyListener& self) {
    // Resolved on the calling thread; a null address ends start before any state is built.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return "there is no session bus";
    self.m_impl = std::make_unique<Impl>();
    Impl& impl = *self.m_impl;
    impl.context = g_main_context_new();
    impl.loop = g_main_loop_new(impl.context, FALSE);
    std::promise<std::optional<std::string>> ready;
    auto started = ready.get_future();
    std::string where(address);
    g_free(address);
    // self, impl and ready are captured by reference; start stays blocked on the future until
    // ready is set, and impl lives in self until the destructor.
    impl.thread = std::thread([&self, &impl, &ready, where] {
        // Making impl.context the thread default attaches the connection's dispatch to it, so
        // impl.loop is what serves incoming calls.
        g_main_context_push_thread_default(impl.context);
        GError* error = nullptr;
        // A private connection rather than the shared bus, so the destructor can close it on its
        // own.
        impl.connection = g_dbus_connection_new_for_address_sync(
            where.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        std::optional<std::string> failure;
        if (impl.connection == nullptr) {
            failure = std::string("the session bus refused a connection: ") + (error ? error->message : "");
        } else {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, nullptr);
            g_dbus_connection_register_object(impl.connection, PATH, node->interfaces[0], &VTABLE, &self, nullptr,
                                              nullptr);
            g_dbus_node_info_unref(node);
            // Do not queue: a running notification service keeps its name.
            GVariant* reply = g_dbus_connection_call_sync(
                impl.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", NAME, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, &error);
            // Stays 0 when the call fails, so no reply also counts as a refusal.
            guint32 code = 0;
            if (reply != nullptr) {
                g_variant_get(reply, "(u)", &code);
                g_variant_unref(reply);
            }
            if (code != 1) failure = "another notification service owns the name";
        }
        if (error != nullptr) g_error_free(error);
        const bool ok = !failure;
        // Reported before the loop starts; on success the thread then stays in the loop until the
        // destructor quits it.
        ready.set_value(failure);
        if (ok) g_main_loop_run(impl.loop);
        g_main_context_pop_thread_default(impl.context);
    });
    // A failed thread never ran the loop, so join returns at once; resetting m_impl makes the
    // destructor do nothing.
    auto failure = started.get();
    if (failure) {
        impl.thread.join();
        if (impl.connection) g_object_unref(impl.connection);
        g_main_loop_unref(impl.loop);
        g_main_context_unref(impl.context);
        self.m_impl.reset();
    }
    return failure;
}

NotifyListener::NotifyListener() = default;

NotifyListener::~NotifyListener() {
    if (!m_impl) return;
    // The quit is queued on the listener's context so it runs on the thread that owns the loop.
    g_main_context_invoke(
        m_impl->context, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_impl->loop);
    m_impl->thread.join();
    // After the join, held is no longer touched by the listener's thread, so it can be read here.
    for (auto* invocation : m_impl->held) g_object_unref(invocation);
    g_dbus_connection_close_sync(m_impl->connection, nullptr, nullptr);
    g_object_unref(m_impl->connection);
    g_main_loop_unref(m_impl->loop);
    g_main_context_unref(m_impl->context);
}

void NotifyListener::hold(void* invocation) {
    m_impl->held.push_back(static_cast<GDBusMethodInvocation*>(invocation));
}

// Called on the listener's thread; on_shown runs after the lock is released, so it can call
// shown() without blocking on m_mutex.
void NotifyListener::record(ShownNotification n) {
    {
        std::lock_guard lock(m_mutex);
        m_shown.push_back(n);
    }
    if (on_shown) on_shown(n);
    m_cv.notify_all();
}

// Returns everything recorded so far, which is fewer than count if limit runs out first, so
// callers must check the size.
std::vector<ShownNotification> NotifyListener::wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, limit, [&] { return m_shown.size() >= count; });
    return m_shown;
}

std::vector<ShownNotification> NotifyListener::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

}  // namespace tessel::stand_in
