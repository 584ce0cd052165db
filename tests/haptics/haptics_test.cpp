/*
 * Checks that the haptic call accepts only three pattern names, answers at once, and leaves the
 * playing to a closure posted to the main thread, where a fake performer records what was played.
 * The fixture installs a poster that only queues closures until run_loop drains them, so a test
 * can look at the state between the answer and the playing. TearDown removes both the performer
 * and the poster.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "core/main_thread.hpp"
#include "haptics/haptics.hpp"
#include "platform/fake/haptics_fake.hpp"

using namespace tessel;
using platform::HapticFeedback;

namespace {

// Holds posted closures until the test runs them, like a main loop that is busy
// with the current dispatch.
class HapticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Closures only queue here; none runs until run_loop.
        main_thread::install([this](std::function<void()> fn) { m_queue.push_back(std::move(fn)); });
        haptics::set_performer(m_performer);
    }
    void TearDown() override {
        haptics::set_performer(nullptr);
        main_thread::install(nullptr);
    }
    void run_loop() {
        while (!m_queue.empty()) {
            // The closure is moved out before pop_front destroys its slot. The loop tests the
            // queue again after each call, so a closure posted during another runs in the same
            // drain.
            auto fn = std::move(m_queue.front());
            m_queue.pop_front();
            fn();
        }
    }
    std::deque<std::function<void()>> m_queue;
    std::shared_ptr<platform::fake::FakeHapticPerformer> m_performer =
        std::make_shared<platform::fake::FakeHapticPerformer>();
};

}  // namespace

TEST_F(HapticsTest, PlaysEachPatternOnTheMainLoopAfterAnswering) {
    EXPECT_TRUE(haptics::haptic("alignment").has_value());
    EXPECT_TRUE(haptics::haptic("generic").has_value());
    EXPECT_TRUE(haptics::haptic("level").has_value());
    EXPECT_TRUE(m_performer->played().empty());  // answered before anything played
    run_loop();
    // The name "level" plays level_change, and patterns play in the order of the calls.
    EXPECT_EQ(m_performer->played(),
              (std::vector<HapticFeedback>{HapticFeedback::alignment, HapticFeedback::generic, HapticFeedback::level_change}));
}

TEST_F(HapticsTest, RefusesOtherNamesWithTheNameShownEscaped) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"buzz", R"("buzz")"},
        {"", R"("")"},
        {"Generic", R"("Generic")"},
        {" generic", R"(" generic")"},
        {"a\"b\\c\td", R"("a\"b\\c\td")"},
        {std::string("x\n\r\0y", 5), R"("x\n\r\0y")"},
        {"\x01\xC2\x85\xE2\x80\x8B", R"("\u{1}\u{85}\u{200b}")"},
        {"caf\xC3\xA9 it's", "\"caf\xC3\xA9 it's\""},
        {"bad\xFF", R"("bad\u{fffd}")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        auto r = haptics::haptic(c.name);
        ASSERT_FALSE(r.has_value());
        // Each refusal quotes the name with quotes, backslashes, control characters and invalid
        // bytes escaped. A well-formed letter outside ASCII and an apostrophe pass unchanged, and
        // an embedded NUL byte survives because the name is a std::string with an explicit length.
        EXPECT_EQ(r.error().message, "Unknown haptic pattern " + c.shown + ". Use alignment, level or generic.");
    }
    // Refused names post nothing, so the main thread has no work to do.
    EXPECT_TRUE(m_queue.empty());  // nothing is posted for a refused name
}

TEST_F(HapticsTest, WithoutAPerformerSucceedsAndPlaysNothing) {
    // The fixture's performer is unset, but the test still holds it, so played() can show it was
    // never called.
    haptics::set_performer(nullptr);
    EXPECT_TRUE(haptics::haptic("generic").has_value());
    run_loop();
    EXPECT_TRUE(m_performer->played().empty());
}
