#pragma once
// Whether a StatusNotifierWatcher on the bus has a host that shows items.
// A watcher can own its name with no host behind it (a desktop's watcher
// service running in a session whose panel is an XEmbed tray); an item
// registered there is seen by nobody. The watcher tells through its
// IsStatusNotifierHostRegistered property, which is read once and then
// followed through the watcher's signals: nothing polls it.
#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

namespace tessel::platform {

// Names under which a StatusNotifierWatcher lives, the KDE one first: every
// host we know of owns it, some also the other.
inline constexpr const char* STATUS_NOTIFIER_WATCHERS[] = {"org.kde.StatusNotifierWatcher",
                                                           "org.freedesktop.StatusNotifierWatcher"};
inline constexpr const char* STATUS_NOTIFIER_WATCHER_PATH = "/StatusNotifierWatcher";
// A watcher that does not answer a call in this time is taken as one without a host.
inline constexpr int STATUS_NOTIFIER_CALL_LIMIT_MS = 5000;

class WatcherHost {
public:
    // Follows the watcher `name` (its bus name and interface) as owned by
    // `owner`, a unique name. on_change runs on the thread that made this
    // object, first with the first finding and then with each change; never
    // after the object is gone.
    WatcherHost(GDBusConnection* bus, std::string name, std::string owner, std::function<void(bool host)> on_change);
    ~WatcherHost();
    WatcherHost(const WatcherHost&) = delete;
    WatcherHost& operator=(const WatcherHost&) = delete;

    // Empty until the watcher has first answered.
    std::optional<bool> host() const { return m_host; }

private:
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* member,
                          GVariant* parameters, gpointer data);
    static void on_read(GObject* source, GAsyncResult* result, gpointer data);
    void read();
    void set(bool host);

    GDBusConnection* m_bus;
    std::string m_name;
    std::string m_owner;
    std::function<void(bool)> m_on_change;
    GCancellable* m_cancel;
    guint m_own_signals = 0;
    guint m_properties = 0;
    std::optional<bool> m_host;
};

}  // namespace tessel::platform
