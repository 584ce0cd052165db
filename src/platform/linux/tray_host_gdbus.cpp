// The StatusNotifierWatcher on the session bus, watched by name. GNOME
// without extensions has none, and neither an XEmbed tray: there a tray item
// is never seen, whatever the program asks for.
#include <gio/gio.h>

#include <array>
#include <utility>

#include "platform/tray_host.hpp"

namespace tessel::platform {
namespace {

constexpr std::array<const char*, 2> NAMES = {"org.kde.StatusNotifierWatcher", "org.freedesktop.StatusNotifierWatcher"};

class BusWatch final : public TrayHostWatch {
public:
    explicit BusWatch(std::function<void(bool)> on_change) : m_on_change(std::move(on_change)) {
        // Both answers arrive from the main loop, first as they stand now.
        for (std::size_t i = 0; i < NAMES.size(); ++i)
            m_ids[i] = g_bus_watch_name(G_BUS_TYPE_SESSION, NAMES[i], G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                        on_vanished, &m_slots[i], nullptr);
    }
    ~BusWatch() override {
        for (guint id : m_ids)
            if (id != 0) g_bus_unwatch_name(id);
    }

private:
    struct Slot {
        BusWatch* self = nullptr;
        int owned = -1;  // not known yet
    };

    static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) { set(data, true); }
    static void on_vanished(GDBusConnection*, const gchar*, gpointer data) { set(data, false); }

    static void set(gpointer data, bool owned) {
        auto* slot = static_cast<Slot*>(data);
        slot->owned = owned ? 1 : 0;
        slot->self->report();
    }

    void report() {
        bool known = true;
        bool present = false;
        for (const Slot& s : m_slots) {
            if (s.owned < 0) known = false;
            present = present || s.owned == 1;
        }
        // Wait for both first answers, unless one already says yes.
        if (!known && !present) return;
        if (m_reported == static_cast<int>(present)) return;
        m_reported = present ? 1 : 0;
        if (m_on_change) m_on_change(present);
    }

    std::function<void(bool)> m_on_change;
    std::array<Slot, NAMES.size()> m_slots{Slot{this, -1}, Slot{this, -1}};
    std::array<guint, NAMES.size()> m_ids{};
    int m_reported = -1;
};

}  // namespace

std::unique_ptr<TrayHostWatch> watch_status_notifier(std::function<void(bool present)> on_change) {
    return std::make_unique<BusWatch>(std::move(on_change));
}

}  // namespace tessel::platform
