/*
 * Tests for the reference feature. page_from_html reads title, site, author and date out of raw
 * HTML. refs_fetch takes a link from a fake clipboard and fetches it through a fake network and
 * test server, timed by a hand-driven clock and limited by a process-wide limiter. refs_copy
 * writes text to the clipboard through whatever main-thread hook is installed. The fixture resets
 * the limiter and sets the clock in SetUp, then detaches the clipboard and clock in TearDown.
 * Without that reset, one test's fetches could count against the next.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "core/main_thread.hpp"
#include "ics/feed_network.hpp"
#include "platform/fake/clipboard_fake.hpp"
#include "refs/refs.hpp"
#include "support/test_net.hpp"

using namespace tessel;
using namespace std::chrono_literals;
using feed_test::authority;
using feed_test::FeedNetwork;
using feed_test::public_address;
using test_net::Reply;

namespace {

// Dereferences the parse result unchecked, so callers pass only text that parses as a URL.
net_guard::Url url(const std::string& text) { return *net_guard::parse(text); }

// Tag and attribute names in mixed case, entities, a line break inside the title, and several
// competing author tags. The expected title has its entities decoded, its whitespace runs
// collapsed to single spaces and its ends trimmed.
constexpr const char* ARTICLE = R"(<!doctype html>
<html><head>
<meta charset="utf-8">
<TITLE data-x="1">  Sleep &amp; memory:&nbsp;what
   the evidence says </title>
<meta property="og:site_name" content="The Conversation">
<META NAME="Author" CONTENT="Dr Jane McKay">
<meta name="citation_author" content="Someone Else">
<meta property="article:published_time" content="2024-03-05T10:00:00Z">
</head><body><p>Text</p></body></html>)";

}  // namespace

// The JSON is compared as one string, so it also fixes the key order: url, title, site, author,
// published, untitled.
TEST(RefPage, ReadsTitleSiteAuthorAndDate) {
    auto page = refs::page_from_html(url("https://theconversation.com/sleep-1"), ARTICLE);
    EXPECT_EQ(refs::to_json(page).dump(),
              R"({"url":"https://theconversation.com/sleep-1","title":"Sleep & memory: what the evidence says",)"
              R"("site":"The Conversation","author":"Dr Jane McKay","published":"2024-03-05T10:00:00Z","untitled":false})");
}

// An empty og:title is passed over for the next one. A tag merely starting with "title" is not
// taken, and an unquoted value stops at whitespace, so "Ann Lee" gives "Ann". A 400-character
// title is cut to 300. Numeric entities in both bases decode, while unknown names and a surrogate
// code point stay as written.
TEST(RefPage, FallsBackThroughTheMetaTags) {
    struct Case {
        std::string html;
        std::string title, author, published;
    };
    const Case cases[] = {
        {R"(<meta property="og:title" content=""><meta property="og:title" content="Second">)", "Second", "", ""},
        {R"(<titles>no</titles><title>Real</title>)", "Real", "", ""},
        {R"(<title/>Odd</title>)", "Odd", "", ""},
        {R"(<title>Unclosed)", "", "", ""},
        {R"(<meta name=author content=Ann Lee>)", "", "Ann", ""},
        {R"(<meta name='citation_author' content='Say "hi"'>)", "", "Say \"hi\"", ""},
        {R"(<meta name="dc.date" content="2020"><meta name="date" content="2021">)", "", "", "2021"},
        {R"(<meta itemprop="author" content="Item Prop">)", "", "Item Prop", ""},
        {R"(<meta xname="author" content="No">)", "", "", ""},
        {"<title>" + std::string(400, 'x') + "</title>", std::string(300, 'x'), "", ""},
        {R"(<title>&#65;&#x42;&#X43;&#+68; &bogus; &#xD800; &lt;i&gt;</title>)", "ABCD &bogus; &#xD800; <i>", "", ""},
    };
    // The site comes from the URL, not the page, so it is the same for every case.
    for (const auto& c : cases) {
        auto page = refs::page_from_html(url("https://www.www.example.com/a"), c.html);
        EXPECT_EQ(page.title, c.title) << c.html;
        EXPECT_EQ(page.site, "example.com") << c.html;  // every leading "www." goes
        EXPECT_EQ(page.author, c.author) << c.html;
        EXPECT_EQ(page.published, c.published) << c.html;
        // untitled is set exactly when no title was found.
        EXPECT_EQ(page.untitled, c.title.empty()) << c.html;
    }
}

namespace {

class RefsFetch : public ::testing::Test {
protected:
    // The limiter is replaced under its own mutex because it is shared by the whole process. The
    // clock returns m_now, so only the test moves time. One host resolves to a public address and
    // the other to a private one, and both are served by m_server.
    void SetUp() override {
        {
            std::lock_guard lock(refs::limiter().mutex);
            refs::limiter().limiter = ics::Limiter{};
        }
        m_clipboard = std::make_shared<platform::fake::FakeClipboard>();
        refs::use_clipboard(m_clipboard);
        ics::use_clock([this] { return m_now; });
        m_net.host("theconversation.com", public_address(1), m_server).host("inside.example.org", "192.168.0.10", m_server);
        // /big is sent chunked, so no length is known up front. /announced-big sends a plain
        // 600000-byte body. /moved redirects to /sleep-1, and every other path gets ARTICLE.
        m_server.handle([](const test_net::RecordedRequest& req) {
            if (req.target == "/big") {
                Reply r = Reply::text(200, "<title>Found early</title>" + std::string(2 * 1024 * 1024, ' '), "text/html");
                r.chunked = true;
                return r;
            }
            if (req.target == "/announced-big") return Reply::text(200, "<title>No</title>" + std::string(600000, ' '), "text/html");
            if (req.target == "/moved") return Reply::redirect(301, "/sleep-1");
            return Reply::text(200, ARTICLE, "text/html; charset=utf-8");
        });
    }
    void TearDown() override {
        refs::use_clipboard(nullptr);
        ics::use_clock({});
    }
    // Returns the record's JSON or the error message, so a test checks either outcome with one
    // string comparison.
    std::string fetched(const std::string& copied) {
        m_clipboard->hold(copied);
        auto r = refs::refs_fetch();
        return r ? refs::to_json(*r).dump() : r.error().message;
    }

    std::shared_ptr<platform::fake::FakeClipboard> m_clipboard;
    // The certificate is issued by the same test authority that m_net trusts, covering both hosts.
    test_net::Server m_server{authority().issue({"theconversation.com", "inside.example.org"})};
    FeedNetwork m_net{authority()};
    // Starts at the real time and changes only when a test advances it.
    ics::Instant m_now = ics::Clock::now();
};

}  // namespace

// Surrounding whitespace is trimmed and the webcal link is fetched over https. The first request
// meets the redirect and the second fetches /sleep-1.
TEST_F(RefsFetch, ACopiedLinkGivesThePageRecord) {
    m_clipboard->hold("  webcal://theconversation.com/moved \n");
    auto r = refs::refs_fetch();
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->url, "https://theconversation.com/moved");  // the copied link, not where it led
    EXPECT_EQ(r->title, "Sleep & memory: what the evidence says");
    EXPECT_EQ(r->author, "Dr Jane McKay");
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Accept"), "text/html, application/xhtml+xml;q=0.9, */*;q=0.1");
}

// Nothing copied, plain words and a plain http link all give COPY_A_LINK. A link of more than 600
// characters gives LINK_TOO_LONG, and no clipboard at all gives NO_CLIPBOARD. None of these reach
// the server.
TEST_F(RefsFetch, NoLinkOnTheClipboard) {
    m_clipboard->hold(std::nullopt);
    EXPECT_EQ(refs::refs_fetch().error().message, refs::COPY_A_LINK);
    EXPECT_EQ(fetched("just some words"), refs::COPY_A_LINK);
    EXPECT_EQ(fetched("http://theconversation.com/"), refs::COPY_A_LINK);
    EXPECT_EQ(fetched("https://theconversation.com/" + std::string(600, 'a')), refs::LINK_TOO_LONG);
    refs::use_clipboard(nullptr);
    EXPECT_EQ(refs::refs_fetch().error().message, refs::NO_CLIPBOARD);
    EXPECT_EQ(m_server.connections(), 0);
}

// An unknown host and a host at a private address both give an untitled record without any
// connection being made. The oversized page that announces its length also comes back untitled,
// with its title ignored.
TEST_F(RefsFetch, UnreadablePagesComeBackUntitled) {
    EXPECT_EQ(fetched("https://www.unknown.example.org/x"),
              R"({"url":"https://www.unknown.example.org/x","title":"","site":"unknown.example.org","author":"","published":"","untitled":true})");
    EXPECT_EQ(fetched("https://inside.example.org/x"),
              R"({"url":"https://inside.example.org/x","title":"","site":"inside.example.org","author":"","published":"","untitled":true})");
    EXPECT_EQ(m_server.connections(), 0);
    EXPECT_EQ(fetched("https://theconversation.com/announced-big"),
              R"({"url":"https://theconversation.com/announced-big","title":"","site":"theconversation.com","author":"","published":"","untitled":true})");
}

// The 2 MiB chunked body is read only up to MAX_PAGE_BYTES, and the title at its start is still
// found. fetch_head, given a 10-second deadline, returns exactly MAX_PAGE_BYTES bytes.
TEST_F(RefsFetch, ReadsOnlyTheStartOfALongPage) {
    m_clipboard->hold("https://theconversation.com/big");
    auto r = refs::refs_fetch();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->title, "Found early");
    auto head = refs::fetch_head(url("https://theconversation.com/big"), ics::Clock::now() + 10s);
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->size(), refs::MAX_PAGE_BYTES);
}

// Fetches one second apart keep all twenty inside one window. The twenty-first is refused, while a
// fresh calendar Limiter still grants a fetch at the same instant.
TEST_F(RefsFetch, TheTwentyFirstLinkInTenMinutesIsRefused) {
    for (int i = 0; i < 20; ++i) {
        m_now += 1s;
        ASSERT_NE(fetched("https://theconversation.com/sleep-1"), refs::TOO_MANY_LINKS) << i;
    }
    EXPECT_EQ(fetched("https://theconversation.com/sleep-1"), refs::TOO_MANY_LINKS);
    // Calendar fetches keep their own window.
    ics::Limiter calendar;
    EXPECT_TRUE(calendar.take_fetch(m_now));
}

// ---- Clipboard copy ---------------------------------------------------------

TEST(RefsCopy, WritesTextToTheClipboard) {
    auto clipboard = std::make_shared<platform::fake::FakeClipboard>();
    refs::use_clipboard(clipboard);
    // An empty string is still a successful write.
    EXPECT_TRUE(refs::refs_copy("McKay, J. (2024). Sleep & memory."));
    EXPECT_EQ(clipboard->text(), "McKay, J. (2024). Sleep & memory.");
    EXPECT_TRUE(refs::refs_copy(""));
    EXPECT_EQ(clipboard->text(), "");
    // Once writes are refused, the call returns false and the clipboard holds no text.
    clipboard->refuse_writes(true);
    EXPECT_FALSE(refs::refs_copy("x"));
    EXPECT_EQ(clipboard->text(), std::nullopt);  // cleared before the failed write
    // With no clipboard installed the call fails.
    refs::use_clipboard(nullptr);
    EXPECT_FALSE(refs::refs_copy("x"));
}

// refs_copy, called from a task thread, is expected to report failure while its posted write is
// still queued. The write is expected to land once the slow main thread runs it.
TEST(RefsCopy, ABusyMainThreadFailsTheCallButTheTextStillLands) {
    auto clipboard = std::make_shared<platform::fake::FakeClipboard>();
    refs::use_clipboard(clipboard);
    // A main thread that gets round to posted work only after three seconds.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool done = false;
    // The hook only queues work and wakes the waiting thread, so the caller never runs the job
    // itself.
    main_thread::install([&](std::function<void()> fn) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(fn));
        cv.notify_all();
    });
    // Sleeps three seconds and then drains the queue. The lock is released around each job, so a
    // job that posts again cannot deadlock.
    std::thread busy([&] {
        std::this_thread::sleep_for(3s);
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !queue.empty() || done; });
        while (!queue.empty()) {
            auto fn = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    });
    // Asked from a task thread, as the command runs.
    EXPECT_FALSE(std::async(std::launch::async, [] { return refs::refs_copy("late"); }).get());
    // The text is checked only after the busy thread has joined, by which point the queued write
    // has run.
    busy.join();
    EXPECT_EQ(clipboard->text(), "late");
    // Both hooks are cleared so later tests do not post into this finished queue or use this
    // clipboard.
    main_thread::install({});
    refs::use_clipboard(nullptr);
}
