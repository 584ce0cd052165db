#pragma once
// The tray item as a StatusNotifierItem of our own on the session bus, for
// panels that show items through a StatusNotifierWatcher (KDE, GNOME's
// AppIndicator extension, waybar and most Wayland-era panels). Such a host
// calls Activate on a left click and reads the menu through the
// com.canonical.dbusmenu interface; an XEmbed status icon would only reach it
// through a bridge, if at all.
//
// The item registers with the watcher whenever one is on the bus (again after
// a watcher restarts) and tells its owner whether a host shows it now, so the
// owner can show the XEmbed icon in its place when none does. A watcher alone
// is not enough: it can own its name with no host behind it, in a session
// whose panel is an XEmbed tray.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/tray.hpp"

namespace tessel::platform {

class StatusNotifierItem {
public:
    virtual ~StatusNotifierItem() = default;
};

struct StatusNotifierHooks {
    // True while a watcher holds the item and says a host is registered;
    // false when none is on the bus, when registering failed, while the
    // watcher has no host and when the watcher went away. Runs on the main
    // thread, first with the first finding and then with each change.
    std::function<void(bool shown)> on_shown;
    // A host asking us to draw the menu ourselves at a point on the screen.
    std::function<void(int x, int y)> on_context_menu;
};

// Exports the item on the session bus (its menu, clicks and icon).
// Fails only when the session bus cannot be reached or the objects cannot be
// exported; the item lives as long as the returned handle.
Result<std::unique_ptr<StatusNotifierItem>> export_status_notifier_item(const TraySpec& spec,
                                                                        StatusNotifierHooks hooks);

// The icon as the protocol carries it: ARGB32 pixels in network byte order,
// from the tray's RGBA bytes (empty when the sizes do not match the bytes).
std::vector<std::uint8_t> to_status_notifier_argb(const std::vector<std::uint8_t>& rgba, int width, int height);

}  // namespace tessel::platform
