// The tray host watch against a name owned on the test session's bus: its
// first answer, a host arriving under either name, and one going away.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/tray_host.hpp"

using tessel::platform::watch_status_notifier;

namespace {

// Runs the default main context until `done` holds or five seconds pass.
template <class Done>
bool spin_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

guint own(const char* name, bool* owned) {
    return g_bus_own_name(
        G_BUS_TYPE_SESSION, name, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, owned,
        nullptr);
}

}  // namespace

TEST(TrayHostWatch, FollowsAStatusNotifierWatcherOnTheSessionBus) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus in this run";
    std::vector<bool> seen;
    auto watch = watch_status_notifier([&](bool present) { seen.push_back(present); });
    ASSERT_TRUE(spin_until([&] { return !seen.empty(); })) << "no first answer";
    EXPECT_EQ(seen, std::vector<bool>{false});

    const char* names[] = {"org.kde.StatusNotifierWatcher", "org.freedesktop.StatusNotifierWatcher"};
    for (const char* name : names) {
        seen.clear();
        bool owned = false;
        const guint id = own(name, &owned);
        ASSERT_TRUE(spin_until([&] { return owned && !seen.empty(); })) << name;
        EXPECT_EQ(seen, std::vector<bool>{true}) << name;
        g_bus_unown_name(id);
        ASSERT_TRUE(spin_until([&] { return seen.size() == 2; })) << name << " going away";
        EXPECT_EQ(seen, (std::vector<bool>{true, false})) << name;
    }
}
