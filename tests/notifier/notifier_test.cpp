// The desktop notifier as the running app uses it, against the stand-in
// service on the session bus. Its answers arrive on the default main loop,
// which the app's windows run and these tests turn by hand.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/notifier.hpp"
#include "support/notify_listener.hpp"

using namespace tessel;
using namespace std::chrono_literals;

namespace {

// The outcomes of the posts of one notifier, in order.
struct Outcomes {
    std::vector<Result<void>> seen;
    platform::Notifier::Outcome sink() {
        return [this](const Result<void>& r) { seen.push_back(r); };
    }
};

// Turns the main loop until the condition holds or the limit passes.
template <class Done>
bool turn_until(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(DesktopNotifier, ReportsARefusalThenReachesTheService) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session bus";
    Outcomes outcomes;
    auto notifier = platform::desktop_notifier(outcomes.sink());
    {
        // Nobody serves notifications yet: the bus's reason comes back.
        stand_in::NotifyListener probe;
        if (auto failure = stand_in::NotifyListener::start(probe)) GTEST_SKIP() << *failure;
    }
    ASSERT_TRUE(notifier->post("Nobody listens", "yet"));
    ASSERT_TRUE(turn_until([&] { return outcomes.seen.size() == 1; }, 10s));
    ASSERT_FALSE(outcomes.seen[0].has_value());
    EXPECT_FALSE(outcomes.seen[0].error().message.empty());

    stand_in::NotifyListener listener;
    if (auto failure = stand_in::NotifyListener::start(listener)) GTEST_SKIP() << *failure;
    ASSERT_TRUE(notifier->post("ABCD1234 due today", "Essay & \"draft\" <b>2</b>"));
    ASSERT_TRUE(turn_until([&] { return outcomes.seen.size() == 2; }, 10s));
    EXPECT_TRUE(outcomes.seen[1].has_value()) << outcomes.seen[1].error().message;
    const auto shown = listener.shown();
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
    Outcomes outcomes;
    ASSERT_TRUE(platform::desktop_notifier(outcomes.sink())->post("EFGH5678 due tomorrow", "Q&A <draft>"));
    ASSERT_TRUE(turn_until([&] { return outcomes.seen.size() == 1; }, 10s));
    EXPECT_TRUE(outcomes.seen[0].has_value());
    const auto shown = listener.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "EFGH5678 due tomorrow");
    EXPECT_EQ(shown[0].body, "Q&amp;A &lt;draft&gt;");
}

// A service that takes the call and never answers: the post returns at once,
// the main loop keeps turning (a window's timer still fires, again and again)
// while the service is silent, and the post gives up at its own short limit
// rather than D-Bus's 25 s.
TEST(DesktopNotifier, AServiceThatNeverAnswersHoldsNothing) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session bus";
    stand_in::NotifyListener listener;
    listener.silent = true;
    if (auto failure = stand_in::NotifyListener::start(listener)) GTEST_SKIP() << *failure;
    Outcomes outcomes;
    auto notifier = platform::desktop_notifier(outcomes.sink());

    int ticks = 0;
    const guint timer = g_timeout_add(50, [](gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        return G_SOURCE_CONTINUE;
    }, &ticks);
    ASSERT_TRUE(notifier->post("IJKL9012 due today", "Lab report"));
    ASSERT_TRUE(notifier->post("IJKL9012 due tomorrow", "Quiz"));
    // The loop answers while both calls wait on the silent service.
    ASSERT_TRUE(turn_until([&] { return ticks >= 10; }, 5s));
    EXPECT_TRUE(outcomes.seen.empty());

    // Well inside D-Bus's own limit, each post ends as a failure.
    ASSERT_TRUE(turn_until([&] { return outcomes.seen.size() == 2; }, 20s));
    g_source_remove(timer);
    for (const auto& outcome : outcomes.seen) EXPECT_FALSE(outcome.has_value());
}
