// The libnotify notifier as the running app uses it, against the stand-in
// service on the session bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/notifier.hpp"
#include "support/notify_listener.hpp"

using namespace tessel;
using namespace std::chrono_literals;

TEST(DesktopNotifier, ReportsARefusalThenReachesTheService) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session bus";
    auto notifier = platform::desktop_notifier();
    {
        // Nobody serves notifications yet: the post fails with the bus's reason.
        stand_in::NotifyListener probe;
        if (auto failure = stand_in::NotifyListener::start(probe)) GTEST_SKIP() << *failure;
    }
    auto refused = notifier->post("Nobody listens", "yet");
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().message.empty());

    stand_in::NotifyListener listener;
    if (auto failure = stand_in::NotifyListener::start(listener)) GTEST_SKIP() << *failure;
    auto posted = notifier->post("ABCD1234 due today", "Essay & \"draft\" <b>2</b>");
    ASSERT_TRUE(posted.has_value()) << posted.error().message;
    auto shown = listener.wait_for(1, 5s);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].app, "Tessel");
    EXPECT_EQ(shown[0].summary, "ABCD1234 due today");
    EXPECT_EQ(shown[0].body, "Essay & \"draft\" <b>2</b>");
}
