/*
 * Checks how the window treats each URL it is asked to load: whether it loads it, hands it once to
 * the desktop opener, or refuses it with one warning from the "window" module. A fake opener
 * records what it was handed, and a log sink installed by the fixture collects the warnings.
 * Separate tests cover new-window requests, which the window never loads itself, and the warning
 * text when the opener fails.
 */
#include "window/link_policy.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/log.hpp"
#include "platform/fake/opener.hpp"

using namespace tessel;

namespace {

// One row of the navigation table, the expected outcome for a single URL.
struct Case {
    const char* url;
    bool allowed;          // the window may load it
    bool opened;           // handed to the desktop
    const char* warning;   // expected log line, "" for none
};

// The fixture keeps only warning-level records from the "window" module, so logging by other
// modules cannot break a case that expects no warning.
class LinkPolicy : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        log::set_sink([this](const log::Record& r) {
            std::lock_guard lock(m_mutex);
            if (r.level == log::Level::warning && r.module == "window") m_warnings.push_back(r.message);
        });
    }
    // The sink's lambda captures this, so it is cleared before the fixture dies; otherwise a later
    // log call would write into a destroyed vector.
    void TearDown() override { log::set_sink(nullptr); }
    std::mutex m_mutex;
    std::vector<std::string> m_warnings;
};

TEST_P(LinkPolicy, NavigationRule) {
    const Case& c = GetParam();
    platform::fake::Opener opener;
    EXPECT_EQ(window::allow_navigation(c.url, opener), c.allowed) << c.url;
    // The count must be exactly one or zero, so handing a URL to the opener twice fails a case
    // just as not handing it over does.
    EXPECT_EQ(opener.opened().size(), c.opened ? 1u : 0u) << c.url;
    if (c.opened) {
        EXPECT_EQ(opener.opened().front(), c.url);
    }
    if (*c.warning) {
        // ASSERT rather than EXPECT stops the test before front() is called on an empty vector.
        ASSERT_EQ(m_warnings.size(), 1u) << c.url;
        EXPECT_EQ(m_warnings.front(), c.warning);
    } else {
        // The first stray warning is printed only when there is one, because front() on an empty
        // vector is undefined.
        EXPECT_TRUE(m_warnings.empty()) << c.url << ": " << (m_warnings.empty() ? "" : m_warnings.front());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, LinkPolicy,
    ::testing::Values(
        Case{"tessel://localhost/index.html", true, false, ""},
        Case{"tessel://localhost/index.html?surface=orb#/today", true, false, ""},
        Case{"tessel://localhost:8080/", true, false, ""},
        Case{"TESSEL://localhost/index.html", true, false, ""},
        // Nothing serves http(s) on a loopback name for us: it would blank the workspace.
        Case{"https://tessel.localhost/today", false, true, ""},
        Case{"http://tessel.localhost/", false, false, "refused a link with scheme http"},
        Case{"http://tessel.localhost/index.html#/today", false, false, "refused a link with scheme http"},
        Case{"http://localhost/", false, false, "refused a link with scheme http"},
        Case{"http://127.0.0.1:8080/", false, false, "refused a link with scheme http"},
        Case{"https://tessel.localhost:443/", false, true, ""},
        Case{"https://example.org/page", false, true, ""},
        Case{"https://user:pw@tessel.localhost/", false, true, ""},
        Case{"tessel://user@localhost/", false, false, "refused a link with scheme tessel"},
        Case{"tessel://other/index.html", false, false, "refused a link with scheme tessel"},
        Case{"http://example.org/", false, false, "refused a link with scheme http"},
        Case{"HTTP://example.org/", false, false, "refused a link with scheme http"},
        Case{"mailto:tutor@example.edu", false, true, ""},
        Case{"tel:+61400000000", false, false, "refused a link with scheme tel"},
        Case{"javascript:alert(1)", false, false, "refused a link with scheme javascript"},
        Case{"file:///etc/passwd", false, false, "refused a link with scheme file"},
        Case{"about:blank", false, false, "refused a link with scheme about"},
        Case{"about:srcdoc", true, false, ""},
        Case{"about:srcdoc#x", false, false, "refused a link with scheme about"},
        Case{"data:text/html,hi", false, false, "refused a link with scheme data"}));

// refuse_new_window never loads anything; it only decides whether the desktop gets the URL. Here
// https and mailto reach the opener, while tessel and http do not.
TEST(LinkPolicyNewWindow, NeverOpensAWindowOnlyTheDesktop) {
    struct {
        const char* url;
        bool opened;
    } cases[] = {{"tessel://localhost/index.html", false}, {"https://example.org/", true}, {"mailto:a@b.c", true},
                 {"http://example.org/", false}};
    for (auto& c : cases) {
        platform::fake::Opener opener;
        window::refuse_new_window(c.url, opener);
        EXPECT_EQ(opener.opened().size(), c.opened ? 1u : 0u) << c.url;
    }
}

// Each failure is logged once. The warning names the host when the URL has one (example.org) and
// the scheme when it has none (mailto).
TEST(LinkPolicyOpenFailure, LogsHostAndReason) {
    platform::fake::Opener opener;
    opener.fail_with("no browser");
    std::vector<std::string> warnings;
    log::set_sink([&](const log::Record& r) { warnings.push_back(r.message); });
    window::open_externally("https://example.org/x", opener);
    window::open_externally("mailto:a@b.c", opener);
    // The sink is cleared before the ASSERT below, because an early return would leave it pointing
    // at the destroyed local vector.
    log::set_sink(nullptr);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "couldn't open example.org in the browser (no browser)");
    EXPECT_EQ(warnings[1], "couldn't open mailto in the browser (no browser)");
}

}  // namespace
