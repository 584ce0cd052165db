// The tray host watch against watchers on the test session's bus: its first
// answer, a watcher with a host under either name and one going away, and a
// watcher with no host, whose host may come and go later.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "fake_watcher.hpp"
#include "platform/tray_host.hpp"

using tessel::platform::watch_status_notifier;
using tessel::test::Announce;
using tessel::test::FakeWatcher;
using tessel::test::spin_until;

namespace {

const char* const NAMES[] = {"org.kde.StatusNotifierWatcher", "org.freedesktop.StatusNotifierWatcher"};

}  // namespace

TEST(TrayHostWatch, FollowsAStatusNotifierWatcherOnTheSessionBus) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) GTEST_SKIP() << "no session bus in this run";
    std::vector<bool> seen;
    auto watch = watch_status_notifier([&](bool present) { seen.push_back(present); });
    ASSERT_TRUE(spin_until([&] { return !seen.empty(); })) << "no first answer";
    EXPECT_EQ(seen, std::vector<bool>{false});

    for (const char* name : NAMES) {
        seen.clear();
        std::optional<FakeWatcher> watcher(std::in_place, address, name);
        ASSERT_TRUE(spin_until([&] { return !seen.empty(); })) << name;
        EXPECT_EQ(seen, std::vector<bool>{true}) << name;
        watcher.reset();
        ASSERT_TRUE(spin_until([&] { return seen.size() == 2; })) << name << " going away";
        EXPECT_EQ(seen, (std::vector<bool>{true, false})) << name;
    }
}

TEST(TrayHostWatch, AWatcherCountsOnlyWhileItHasAHost) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) GTEST_SKIP() << "no session bus in this run";
    for (const char* name : NAMES)
        for (const auto& c : tessel::test::ANNOUNCE_CASES) {
            SCOPED_TRACE(std::string(name) + ", " + c.what);
            std::optional<FakeWatcher> watcher(std::in_place, address, name, tessel::test::WatcherOptions{.host = false});
            std::vector<bool> seen;
            // The first answer waits for the watcher's word on its host.
            auto watch = watch_status_notifier([&](bool present) { seen.push_back(present); });
            ASSERT_TRUE(spin_until([&] { return !seen.empty(); }));
            EXPECT_GE(watcher->host_reads(), 1);
            EXPECT_EQ(seen, std::vector<bool>{false});

            watcher->set_host(true, c.how);
            ASSERT_TRUE(spin_until([&] { return seen.size() == 2; }));
            watcher->set_host(false, c.how);
            ASSERT_TRUE(spin_until([&] { return seen.size() == 3; }));
            watcher->set_host(true, c.how);
            ASSERT_TRUE(spin_until([&] { return seen.size() == 4; }));
            // The watcher gone with its host.
            watcher.reset();
            ASSERT_TRUE(spin_until([&] { return seen.size() == 5; }));
            EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true, false}));
        }
}
