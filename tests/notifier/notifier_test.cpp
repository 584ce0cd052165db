// The libnotify notifier as the running app uses it, against the stand-in
// service on the session bus.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <thread>

#include "platform/notifier.hpp"
#include "support/notify_listener.hpp"

using namespace tessel;
using namespace std::chrono_literals;

namespace {
// The library follows the service's owner through signals delivered on the
// default main context; the app's window loop runs it, a test turns it by hand.
void settle() {
    for (int i = 0; i < 20; ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(10ms);
    }
}
}  // namespace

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
    settle();
    auto posted = notifier->post("ABCD1234 due today", "Essay & \"draft\" <b>2</b>");
    ASSERT_TRUE(posted.has_value()) << posted.error().message;
    auto shown = listener.wait_for(1, 5s);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].app, "Tessel");
    EXPECT_EQ(shown[0].summary, "ABCD1234 due today");
    EXPECT_EQ(shown[0].body, "Essay & \"draft\" <b>2</b>");
}

TEST(DesktopNotifier, EscapesTheBodyForAServiceThatReadsMarkup) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session bus";
    stand_in::NotifyListener listener;
    listener.markup = true;
    if (auto failure = stand_in::NotifyListener::start(listener)) GTEST_SKIP() << *failure;
    settle();
    auto posted = platform::desktop_notifier()->post("EFGH5678 due tomorrow", "Q&A <draft>");
    ASSERT_TRUE(posted.has_value()) << posted.error().message;
    auto shown = listener.wait_for(1, 5s);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "EFGH5678 due tomorrow");
    EXPECT_EQ(shown[0].body, "Q&amp;A &lt;draft&gt;");
}
