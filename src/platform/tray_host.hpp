#pragma once
// Whether this desktop shows tray items. The tray item is a GtkStatusIcon,
// drawn by an XEmbed system tray (the manager that owns _NET_SYSTEM_TRAY_S<n>);
// panels that speak the StatusNotifierItem protocol instead (KDE, GNOME's
// AppIndicator extension, most Wayland-era panels) own the
// StatusNotifierWatcher name on the session bus and bring XEmbed icons in
// through their own bridge. A tray host is present when either is there; the
// embedded state of the icon itself tells of the first, a watch on the bus
// name of the second, together with the watcher's word that a host is
// registered (a watcher alone shows nothing).
#include <functional>
#include <memory>

namespace tessel::platform {

class TrayHostWatch {
public:
    virtual ~TrayHostWatch() = default;
};

// Watches the session bus for a StatusNotifierWatcher ("org.kde." and
// "org.freedesktop." names) that has a host. on_change runs on the main thread with the
// first finding and with each change after it; the watch lasts as long as
// the returned handle.
std::unique_ptr<TrayHostWatch> watch_status_notifier(std::function<void(bool present)> on_change);

}  // namespace tessel::platform
