// The StatusNotifierWatcher on the session bus, watched by name, and whether
// it has a host: GNOME without extensions has none, and neither an XEmbed
// tray; a desktop's watcher service may run where no panel shows its items.
// There a tray item is never seen, whatever the program asks for.
#include <gio/gio.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/status_notifier_watcher.hpp"
#include "platform/tray_host.hpp"

namespace tessel::platform {
namespace {

constexpr std::size_t COUNT = std::size(STATUS_NOTIFIER_WATCHERS);

class BusWatch final : public TrayHostWatch {
public:
    explicit BusWatch(std::function<void(bool)> on_change) : m_on_change(std::move(on_change)) {
        // Both answers arrive from the main loop, first as they stand now.
        for (std::size_t i = 0; i < COUNT; ++i) {
            m_slots[i].self = this;
            m_slots[i].index = i;
            m_ids[i] = g_bus_watch_name(G_BUS_TYPE_SESSION, STATUS_NOTIFIER_WATCHERS[i], G_BUS_NAME_WATCHER_FLAGS_NONE,
                                        on_appeared, on_vanished, &m_slots[i], nullptr);
        }
    }
    ~BusWatch() override {
        for (guint id : m_ids)
            if (id != 0) g_bus_unwatch_name(id);
        for (Slot& s : m_slots) s.host.reset();
    }

private:
    struct Slot {
        BusWatch* self = nullptr;
        std::size_t index = 0;
        int owned = -1;  // not known yet
        std::unique_ptr<WatcherHost> host;
    };

    static void on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
        auto* slot = static_cast<Slot*>(data);
        slot->owned = 1;
        // Known only once the watcher has said whether it has a host.
        slot->host = std::make_unique<WatcherHost>(bus, STATUS_NOTIFIER_WATCHERS[slot->index], owner,
                                                   [self = slot->self](bool) { self->report(); });
        slot->self->report();
    }
    static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* slot = static_cast<Slot*>(data);
        slot->owned = 0;
        slot->host.reset();
        slot->self->report();
    }

    void report() {
        bool known = true;
        bool present = false;
        for (const Slot& s : m_slots) {
            const bool host_known = s.owned == 0 || (s.owned == 1 && s.host->host().has_value());
            if (!host_known) known = false;
            present = present || (s.owned == 1 && s.host->host().value_or(false));
        }
        // Wait for every first answer, unless one already says yes.
        if (!known && !present) return;
        if (m_reported == static_cast<int>(present)) return;
        m_reported = present ? 1 : 0;
        if (m_on_change) m_on_change(present);
    }

    std::function<void(bool)> m_on_change;
    std::array<Slot, COUNT> m_slots{};
    std::array<guint, COUNT> m_ids{};
    int m_reported = -1;
};

}  // namespace

std::unique_ptr<TrayHostWatch> watch_status_notifier(std::function<void(bool present)> on_change) {
    return std::make_unique<BusWatch>(std::move(on_change));
}

}  // namespace tessel::platform
