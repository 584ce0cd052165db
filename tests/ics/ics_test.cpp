/*
 * Tests the calendar-feed path: link normalisation and length caps, the host key that approvals
 * are stored under, the public-address check with an injectable resolver, the fetch itself against
 * a local TLS server, and the gate in front of it. The FeedFetch fixture issues a server
 * certificate for the test host names, and its FeedNetwork names and routes those hosts to that
 * server. The Gate fixture also injects a fake confirmer, a clock read from m_now and a log sink.
 * It resets the process-wide gate state before and after each test, so approvals, fetch times and
 * new-host counts never leak between tests.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "ics/feed_network.hpp"
#include "ics/ics.hpp"
#include "support/deep_json.hpp"
#include "platform/fake/confirm_fake.hpp"
#include "support/test_net.hpp"

using namespace tessel;
using namespace std::chrono_literals;
using feed_test::authority;
using feed_test::FeedNetwork;
using feed_test::public_address;
using test_net::Reply;

namespace {

// The smallest body served as a calendar. It starts with BEGIN:VCALENDAR, so it passes the
// calendar check whatever its content type.
constexpr const char* CALENDAR = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";

// A link that fails to normalise records a failure and yields an empty Url, so the calling test
// still runs to its own checks.
net_guard::Url url(const std::string& text) {
    auto u = ics::normalise_url(text);
    EXPECT_TRUE(u.has_value()) << text;
    return u.value_or(net_guard::Url{});
}

// Collapses a fetch to "fetched" or the refusal text, so each expectation compares one string.
std::string fetch_error(const std::string& link, std::chrono::milliseconds limit = ics::FETCH_LIMIT) {
    auto r = ics::fetch(url(link), limit);
    return r ? std::string("fetched") : r.error().message;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class FeedFetch : public ::testing::Test {
protected:
    // The certificate covers three names plus loopback and public_address(9). Each test still has
    // to name and route the hosts it uses through m_net.
    test_net::Server m_server{authority().issue({"cal.example.org", "next.example.org", "inside.example.org"},
                                                {"127.0.0.1", public_address(9)})};
    // m_net is declared after m_server, so it is destroyed first and clears the test network while
    // the server still exists.
    FeedNetwork m_net{authority()};
};

}  // namespace

TEST(FeedLink, NormalisesAndRefusesLinks) {
    struct Case {
        const char* link;
        const char* result;  // the URL, or the refusal
    };
    // Only https and webcal are accepted, and webcal is rewritten to https. User info is refused
    // even when only a password is given, and case and surrounding spaces are normalised away.
    const Case cases[] = {
        {"webcal://cal.example.org/f.ics", "https://cal.example.org/f.ics"},
        {"  WEBCAL://Cal.Example.org/f.ics ", "https://cal.example.org/f.ics"},
        {"https://cal.example.org/f.ics", "https://cal.example.org/f.ics"},
        {"http://cal.example.org/f.ics", ics::BAD_LINK},
        {"ftp://cal.example.org/f.ics", ics::BAD_LINK},
        {"https://me@cal.example.org/f.ics", ics::BAD_LINK},
        {"https://:secret@cal.example.org/f.ics", ics::BAD_LINK},
        {"webcal:/", ics::BAD_LINK},
        {"cal.example.org/f.ics", ics::BAD_LINK},
    };
    for (const auto& c : cases) {
        auto u = ics::normalise_url(c.link);
        EXPECT_EQ(u ? u->text() : u.error().message, c.result) << c.link;
    }
}

TEST(FeedLink, CapsLengthAndQuery) {
    // A 480-character path is within the cap and a 1000-character one is not. For a 100-character
    // fragment, the query cap falls between 156 and 200 characters.
    EXPECT_TRUE(ics::check_caps(url("https://cal.example.org/" + std::string(480, 'a'))));
    EXPECT_EQ(ics::check_caps(url("https://cal.example.org/" + std::string(1000, 'a'))).error().message, ics::LINK_TOO_LONG);
    EXPECT_EQ(ics::check_caps(url("https://c.org/?" + std::string(200, 'q') + "#" + std::string(100, 'f'))).error().message,
              ics::LINK_TOO_LONG);
    EXPECT_TRUE(ics::check_caps(url("https://c.org/?" + std::string(156, 'q') + "#" + std::string(100, 'f'))));
}

TEST(FeedLink, FeedHostIsTheApprovalKey) {
    // Case, a trailing dot and the default port 443 are dropped from the key, but any other port
    // stays in it, so each port is approved separately.
    EXPECT_EQ(ics::feed_host(url("https://Cal.Example.org/x")), "cal.example.org");
    EXPECT_EQ(ics::feed_host(url("https://cal.example.org./x")), "cal.example.org");
    EXPECT_EQ(ics::feed_host(url("https://cal.example.org:443/x")), "cal.example.org");
    EXPECT_EQ(ics::feed_host(url("https://cal.example.org:8443/x")), "cal.example.org:8443");
}

TEST(FeedLink, LooksLikeACalendar) {
    // A body is accepted when the content type is text/calendar, compared without regard to case
    // and parameters, or when it begins with BEGIN:VCALENDAR after a byte-order mark and
    // whitespace. Lower-case text and any text before the marker do not count.
    EXPECT_TRUE(ics::looks_like_ics("text/html", "\xEF\xBB\xBF\r\n  BEGIN:VCALENDAR\r\n"));
    EXPECT_TRUE(ics::looks_like_ics("Text/Calendar; charset=utf-8", "<html>"));
    EXPECT_FALSE(ics::looks_like_ics("text/plain", "begin:vcalendar"));
    EXPECT_FALSE(ics::looks_like_ics("", "x BEGIN:VCALENDAR"));
}

TEST(FeedAddress, LiteralsAreCheckedWithoutALookup) {
    bool looked_up = false;
    // This resolver would answer with a public address, so looked_up staying false shows literal
    // hosts never reach it.
    ics::use_resolver([&](const std::string&) -> Result<std::vector<std::string>> {
        looked_up = true;
        return std::vector<std::string>{"8.8.8.8"};
    });
    const auto deadline = ics::Clock::now() + 5s;
    for (const char* link : {"https://[::1]/", "https://[fe80::1]/", "https://[2001:db8::1]/", "https://[::ffff:10.0.0.1]/",
                             "https://198.18.0.1/", "https://100.64.0.1/", "https://127.0.0.1/", "https://0x7f000001/"}) {
        // Every literal is refused, including 0x7f000001, which the reader rewrites to 127.0.0.1.
        auto r = ics::check_public(url(link), deadline);
        ASSERT_FALSE(r.has_value()) << link;
        EXPECT_EQ(r.error().message, ics::PRIVATE_ADDRESS) << link;
    }
    auto ok = ics::check_public(url("https://9.9.9.9:8443/"), deadline);
    ASSERT_TRUE(ok.has_value());
    // The port is not part of the answer: the literal comes back as the only address to connect
    // to.
    EXPECT_EQ(*ok, std::vector<std::string>{"9.9.9.9"});
    EXPECT_FALSE(looked_up);
    // Restores the default resolver so later tests resolve through the test network.
    ics::use_resolver({});
}

TEST(FeedAddress, OnePrivateAnswerRefusesTheWholeHost) {
    ics::use_resolver([](const std::string& host) -> Result<std::vector<std::string>> {
        if (host == "mixed.example.org") return std::vector<std::string>{"9.9.9.9", "192.168.1.4"};
        if (host == "public.example.org") return std::vector<std::string>{"9.9.9.9", "2606:4700::1111"};
        return fail("no such host");
    });
    const auto deadline = ics::Clock::now() + 5s;
    // One private answer among public ones refuses the whole host, and a resolver failure becomes
    // NOT_FOUND.
    EXPECT_EQ(ics::check_public(url("https://mixed.example.org/"), deadline).error().message, ics::PRIVATE_ADDRESS);
    EXPECT_EQ(ics::check_public(url("https://nowhere.example.org/"), deadline).error().message, ics::NOT_FOUND);
    // When every answer is public, all of them are returned, here one IPv4 and one IPv6 address.
    EXPECT_EQ(ics::check_public(url("https://public.example.org/"), deadline)->size(), 2u);
    ics::use_resolver({});
}

TEST_F(FeedFetch, FetchesACalendarFromAPublicHost) {
    m_net.host("cal.example.org", public_address(1), m_server);
    m_server.handle([](const test_net::RecordedRequest&) { return Reply::text(200, CALENDAR, "text/calendar"); });
    auto r = ics::fetch(url("webcal://cal.example.org/feed.ics"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->text, CALENDAR);
    EXPECT_EQ(r->content_type, "text/calendar");
    // to_json keeps the order text, then content_type. The expected text is built by dumping
    // CALENDAR as a JSON string and dropping its opening quote, which the literal prefix already
    // supplies.
    EXPECT_EQ(ics::to_json(*r).dump(), R"({"text":")" + OrderedJson(CALENDAR).dump().substr(1) + R"(,"content_type":"text/calendar"})");
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept"), "text/calendar, text/plain;q=0.9, */*;q=0.1");
    EXPECT_EQ(requests[0].header("User-Agent"), "Tessel");
}

TEST_F(FeedFetch, APrivateHostIsRefusedWithoutAConnection) {
    m_net.host("inside.example.org", "10.0.0.7", m_server);
    EXPECT_EQ(fetch_error("https://inside.example.org/feed.ics"), ics::PRIVATE_ADDRESS);
    // The address is refused before any connection is made, so the server counts none.
    EXPECT_EQ(m_server.connections(), 0);
}

TEST_F(FeedFetch, TheConnectionGoesToTheCheckedAddressOnly) {
    // Our lookup sees a public address; a second lookup by anyone else would
    // see a private one (DNS rebinding). The private server must never hear of it.
    test_net::Server private_server{authority().issue({"cal.example.org"})};
    m_net.route(public_address(1), m_server).host("cal.example.org", "10.9.9.9", private_server);
    ics::use_resolver([](const std::string&) -> Result<std::vector<std::string>> {
        return std::vector<std::string>{public_address(1)};
    });
    m_server.handle([](const test_net::RecordedRequest&) { return Reply::text(200, CALENDAR, "text/calendar"); });
    auto r = ics::fetch(url("https://cal.example.org/feed.ics"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(private_server.connections(), 0);

    // The same holds for a name written with a trailing dot.
    auto dotted = ics::fetch(url("https://cal.example.org./feed.ics"));
    ASSERT_TRUE(dotted.has_value()) << dotted.error().message;
    EXPECT_EQ(private_server.connections(), 0);
}

TEST_F(FeedFetch, EveryRedirectHopIsCheckedAgain) {
    // All three names reach the same server, but inside.example.org resolves to loopback.
    m_net.host("cal.example.org", public_address(1), m_server)
        .host("next.example.org", public_address(2), m_server)
        .host("inside.example.org", "127.0.0.1", m_server);
    m_server.handle([](const test_net::RecordedRequest& req) {
        if (req.target == "/to-private") return Reply::redirect(302, "https://inside.example.org/feed.ics");
        if (req.target == "/to-http") return Reply::redirect(301, "http://next.example.org/feed.ics");
        if (req.target == "/to-webcal") return Reply::redirect(307, "webcal://next.example.org/feed.ics");
        if (req.target == "/no-location") return Reply::text(302, "");
        if (req.target == "/not-modified") return Reply::text(304, "");
        return Reply::text(200, CALENDAR, "text/calendar");
    });
    EXPECT_EQ(fetch_error("https://cal.example.org/to-private"), ics::PRIVATE_ADDRESS);
    // Only the first request arrived, because the redirect target was checked and refused before a
    // connection.
    EXPECT_EQ(m_server.requests().size(), 1u);  // the private hop was never asked
    // An http hop is refused as a bad link, a webcal hop is rewritten to https and followed, and a
    // 3xx without a Location header or a 304 is reported by its status code.
    EXPECT_EQ(fetch_error("https://cal.example.org/to-http"), ics::BAD_LINK);
    EXPECT_EQ(fetch_error("https://cal.example.org/to-webcal"), "fetched");
    EXPECT_EQ(fetch_error("https://cal.example.org/no-location"), "The calendar server returned 302");
    EXPECT_EQ(fetch_error("https://cal.example.org/not-modified"), "The calendar server returned 304");
}

TEST_F(FeedFetch, FiveRedirectsAreFollowedAndTheSixthIsNot) {
    m_net.host("cal.example.org", public_address(1), m_server);
    m_server.handle([](const test_net::RecordedRequest& req) {
        // /hop/N redirects N more times, then answers.
        const int left = std::stoi(req.target.substr(5));
        if (left == 0) return Reply::text(200, CALENDAR, "text/calendar");
        return Reply::redirect(308, "/hop/" + std::to_string(left - 1));
    });
    EXPECT_EQ(fetch_error("https://cal.example.org/hop/5"), "fetched");
    EXPECT_EQ(fetch_error("https://cal.example.org/hop/6"), "The calendar server returned 308");
}

TEST_F(FeedFetch, TheSizeCapHoldsToTheByte) {
    m_net.host("cal.example.org", public_address(1), m_server);
    const std::string head = "BEGIN:VCALENDAR\r\n";
    m_server.handle([&](const test_net::RecordedRequest& req) {
        // Bodies are exactly MAX_BODY_BYTES or one byte over. The /streamed targets are sent
        // chunked with no length announced, so the cap must hold both on the announced length and
        // while reading.
        const std::size_t size = req.target.ends_with("over") ? ics::MAX_BODY_BYTES + 1 : ics::MAX_BODY_BYTES;
        Reply reply = Reply::text(200, head + std::string(size - head.size(), 'x'), "text/calendar");
        reply.chunked = req.target.starts_with("/streamed");
        return reply;
    });
    EXPECT_EQ(fetch_error("https://cal.example.org/announced-exact"), "fetched");
    EXPECT_EQ(fetch_error("https://cal.example.org/announced-over"), ics::TOO_BIG);
    EXPECT_EQ(fetch_error("https://cal.example.org/streamed-exact"), "fetched");
    EXPECT_EQ(fetch_error("https://cal.example.org/streamed-over"), ics::TOO_BIG);
}

TEST_F(FeedFetch, RefusesAnswersThatAreNoCalendar) {
    m_net.host("cal.example.org", public_address(1), m_server);
    m_server.handle([](const test_net::RecordedRequest& req) {
        if (req.target == "/page") return Reply::text(200, "<html>", "text/html");
        if (req.target == "/gone") return Reply::text(404, "", "text/plain");
        // The default body starts with a byte-order mark and CRLF and is served as text/html, so
        // only the body check can accept it, as the /bom fetch does.
        return Reply::text(200, "\xEF\xBB\xBF\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR", "text/html");
    });
    EXPECT_EQ(fetch_error("https://cal.example.org/page"), ics::NOT_A_CALENDAR);
    EXPECT_EQ(fetch_error("https://cal.example.org/gone"), "The calendar server returned 404");
    EXPECT_EQ(fetch_error("https://cal.example.org/bom"), "fetched");
}

TEST_F(FeedFetch, AServerThatStallsRunsIntoTheOverallLimit) {
    m_net.host("cal.example.org", public_address(1), m_server);
    m_server.handle([](const test_net::RecordedRequest&) {
        Reply reply = Reply::text(200, "BEGIN:VCALENDAR\r\n", "text/calendar");
        // The announced length is never reached and the connection stays open, so the read can end
        // only at the 400 ms overall limit.
        reply.content_length = 1000;  // announces more than it sends
        reply.hold_open = true;
        return reply;
    });
    EXPECT_EQ(fetch_error("https://cal.example.org/slow", 400ms), ics::TOO_SLOW);
}

// ---- Gate -----------------------------------------------------------------

namespace {

class Gate : public ::testing::Test {
protected:
    void SetUp() override {
        // The gate state is process-wide and guarded by its mutex, so it is replaced before each
        // test and again after it.
        reset_gate();
        m_confirmer = std::make_shared<platform::fake::FakeConfirmer>();
        ics::use_confirmer(m_confirmer);
        // The gate reads time from m_now, so tests move the clock by assigning to it.
        ics::use_clock([this] { return m_now; });
        // Records are appended under m_log_mutex, and the test that reads m_log takes the same
        // lock.
        log::set_sink([this](const log::Record& r) {
            std::lock_guard lock(m_log_mutex);
            m_log.push_back(r.message);
        });
        m_server.handle([](const test_net::RecordedRequest&) { return Reply::text(200, CALENDAR, "text/calendar"); });
        // h1 to h7 resolve to public_address(1) to (7) and route to m_server on 443. The next line
        // adds a route for h1 on port 8443 as well.
        for (int i = 1; i <= 7; ++i) m_net.host("h" + std::to_string(i) + ".example.org", public_address(i), m_server);
        m_net.host("h1.example.org", public_address(1), m_server, 8443);
    }
    void TearDown() override {
        ics::use_confirmer(nullptr);
        ics::use_clock({});
        log::set_sink({});
        reset_gate();
    }
    static void reset_gate() {
        std::lock_guard lock(ics::state().mutex);
        // A fresh GateState drops what earlier fetches recorded, as a new run would start.
        ics::state().state = ics::GateState{};
    }
    std::string fetch(const std::string& link) {
        // ics_fetch runs the whole path from the raw link: normalising, gating, asking and
        // fetching.
        auto r = ics::ics_fetch(link);
        return r ? std::string("fetched") : r.error().message;
    }
    std::filesystem::path approvals() const { return m_data.folder() / "calendar-hosts.json"; }

    feed_test::TempAppData m_data;
    test_net::Server m_server{authority().issue({"h1.example.org", "h2.example.org", "h3.example.org", "h4.example.org",
                                                 "h5.example.org", "h6.example.org", "h7.example.org"})};
    FeedNetwork m_net{authority()};
    std::shared_ptr<platform::fake::FakeConfirmer> m_confirmer;
    // Starts at the real time, and tests then move it by hand.
    ics::Instant m_now = ics::Clock::now();
    std::mutex m_log_mutex;
    std::vector<std::string> m_log;
};

}  // namespace

TEST(FetchWindow, TwentyInAnySixHundredSeconds) {
    ics::Limiter limiter;
    const auto t0 = ics::Clock::now();
    // Twenty fetches at t0 to t0+19s fill the window of twenty.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(limiter.take_fetch(t0 + std::chrono::seconds(i))) << i;
    EXPECT_EQ(limiter.take_fetch(t0 + 599s).error().message, ics::TOO_MANY_FETCHES);
    // The first instant is 600 seconds old now, so it is forgotten; 599.9 would not be.
    EXPECT_EQ(limiter.take_fetch(t0 + 599900ms).error().message, ics::TOO_MANY_FETCHES);
    // At t0+600s the t0 entry has aged out, leaving nineteen, so one more is allowed.
    EXPECT_TRUE(limiter.take_fetch(t0 + 600s));
}

TEST(GateRule, RefusedCallsStillCountAndNewHostsAreCapped) {
    ics::GateState state;
    state.approved = {"known.example.org"};
    const auto t0 = ics::Clock::now();
    std::vector<Result<bool>> answers;
    // Twenty different new hosts, all at t0. A true result marks a host that is not yet approved,
    // and a false one an approved host.
    for (int i = 0; i < 20; ++i) answers.push_back(ics::gate(url("https://new" + std::to_string(i) + ".example.org/"), state, t0));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(answers[i], true);
    for (int i = 5; i < 20; ++i) EXPECT_EQ(answers[i].error().message, ics::TOO_MANY_HOSTS);
    // The 21st call is refused by the window, even for an approved host.
    EXPECT_EQ(ics::gate(url("https://known.example.org/"), state, t0 + 1s).error().message, ics::TOO_MANY_FETCHES);
    // Once the window has passed, the approved host goes through with false: no dialog is needed.
    EXPECT_EQ(ics::gate(url("https://known.example.org/"), state, t0 + 600s), false);
    // Caps come first and do not count.
    ics::GateState fresh;
    // An over-long link fails the cap check before anything is recorded, so fetch_times stays
    // empty.
    EXPECT_EQ(ics::gate(url("https://x.org/" + std::string(600, 'a')), fresh, t0).error().message, ics::LINK_TOO_LONG);
    EXPECT_TRUE(fresh.fetch_times.empty());
}

TEST(Approvals, FileIsCleanedWhenRead) {
    const std::string long_host(265, 'a');
    const std::string kept_host(264, 'b');
    auto hosts = ics::parse_approvals(R"({"hosts": ["  Cal.Example.ORG ", ")" + long_host + R"(", ")" + kept_host +
                                      R"(", "", "b.org"], "other": 1})");
    // Entries are trimmed and lower-cased, empty ones are dropped, and a 265-character host is
    // dropped while a 264-character one is kept. The set orders the result, and unknown keys are
    // ignored.
    EXPECT_EQ(hosts, (std::set<std::string>{"b.org", kept_host, "cal.example.org"}));
    // Invalid JSON, a non-string entry, or a top level that is not an object gives no hosts at
    // all.
    EXPECT_TRUE(ics::parse_approvals("not json").empty());
    EXPECT_TRUE(ics::parse_approvals(R"({"hosts": ["a.org", 3]})").empty());
    EXPECT_TRUE(ics::parse_approvals(R"(["a.org"])").empty());
    // Nesting past the limit makes the whole file unreadable; up to it, only the hosts count.
    EXPECT_TRUE(ics::parse_approvals(R"({"hosts": ["a.org"], "x": )" + test_json::nested(100'000) + "}").empty());
    EXPECT_EQ(ics::parse_approvals(R"({"hosts": ["a.org"], "x": )" + test_json::nested(MAX_JSON_DEPTH - 1) + "}"),
              std::set<std::string>{"a.org"});
}

TEST_F(Gate, ANewHostAsksOnceAndIsRememberedByteForByte) {
    std::filesystem::create_directories(m_data.folder());
    {
        std::ofstream out(approvals());
        // The stored host has upper case and a trailing space. The rewrite after the approval
        // shows it cleaned and sorted beside the new host.
        out << R"({"hosts": ["H2.example.org "]})";
    }
    m_confirmer->answer(true);
    EXPECT_EQ(fetch("webcal://h1.example.org/feed.ics"), "fetched");
    ASSERT_EQ(m_confirmer->shown().size(), 1u);
    const auto shown = m_confirmer->shown()[0];
    EXPECT_EQ(shown.title, "Allow a calendar download?");
    EXPECT_EQ(shown.message,
              "Tessel wants to download a calendar from h1.example.org.\n\nAllow this only if you just added or refreshed a "
              "calendar subscription. If you did not, choose Don't allow: something in the app may be trying to send your "
              "notes to that server.");
    EXPECT_EQ(shown.confirm_label, "Allow");
    EXPECT_EQ(shown.cancel_label, "Don't allow");
    // Exact bytes: two-space indentation, hosts sorted, no trailing newline.
    EXPECT_EQ(read_file(approvals()), "{\n  \"hosts\": [\n    \"h1.example.org\",\n    \"h2.example.org\"\n  ]\n}");

    // Approved hosts, from this run and from the file, go through without a dialog.
    EXPECT_EQ(fetch("https://H1.example.org./feed.ics"), "fetched");
    EXPECT_EQ(fetch("https://h2.example.org/feed.ics"), "fetched");
    EXPECT_EQ(m_confirmer->shown().size(), 1u);

    // A later run reads the file and asks nothing.
    reset_gate();
    EXPECT_EQ(fetch("https://h1.example.org:443/feed.ics"), "fetched");
    EXPECT_EQ(m_confirmer->shown().size(), 1u);

    // Another port is another server.
    m_confirmer->answer(false);
    // h1.example.org:8443 is a separate key, so a dialog appears again, and the queued refusal
    // makes the fetch fail.
    EXPECT_EQ(fetch("https://h1.example.org:8443/feed.ics"), ics::NOT_ALLOWED);
    EXPECT_EQ(m_confirmer->shown().size(), 2u);
    EXPECT_EQ(m_confirmer->shown()[1].message.substr(0, 63), "Tessel wants to download a calendar from h1.example.org:8443.\n\n");
}

TEST_F(Gate, ARefusalOrAFailedDialogFetchesNothing) {
    m_confirmer->answer(false);
    m_confirmer->fail_next("no display");
    // One fetch meets the queued refusal and the other the failed dialog. Both end as NOT_ALLOWED,
    // with no connection and no file written.
    EXPECT_EQ(fetch("https://h3.example.org/feed.ics"), ics::NOT_ALLOWED);
    EXPECT_EQ(fetch("https://h4.example.org/feed.ics"), ics::NOT_ALLOWED);
    EXPECT_EQ(m_server.connections(), 0);
    EXPECT_FALSE(std::filesystem::exists(approvals()));
    std::lock_guard lock(m_log_mutex);
    // A refusal is logged with the host it concerned.
    EXPECT_NE(std::find(m_log.begin(), m_log.end(), "the student refused a calendar download from h3.example.org"), m_log.end());
}

TEST_F(Gate, TheSixthNewHostIsRefusedWithoutADialog) {
    // Only the first of five dialogs is approved, yet all five hosts count as new, so the sixth is
    // refused before a dialog is shown.
    for (int i = 1; i <= 5; ++i) m_confirmer->answer(i == 1);
    for (int i = 1; i <= 5; ++i) fetch("https://h" + std::to_string(i) + ".example.org/f.ics");
    EXPECT_EQ(fetch("https://h6.example.org/f.ics"), ics::TOO_MANY_HOSTS);
    EXPECT_EQ(m_confirmer->shown().size(), 5u);
    // The approved h1 still goes through after the cap is reached.
    EXPECT_EQ(fetch("https://h1.example.org/f.ics"), "fetched");
}

TEST_F(Gate, TheTwentyFirstFetchInTenMinutesIsRefused) {
    m_confirmer->answer(true);
    const ics::Instant first = m_now;
    for (int i = 0; i < 20; ++i) {
        // Fetches at ten-second steps fill the window from first to first+190s.
        ASSERT_EQ(fetch("https://h1.example.org/f.ics"), "fetched") << i;
        m_now += 10s;
    }
    EXPECT_EQ(fetch("https://h1.example.org/f.ics"), ics::TOO_MANY_FETCHES);
    m_now = first + 599s;
    // At first+599s the first fetch is still inside the window.
    EXPECT_EQ(fetch("https://h1.example.org/f.ics"), ics::TOO_MANY_FETCHES);
    m_now = first + 600s;  // the first fetch is forgotten now
    EXPECT_EQ(fetch("https://h1.example.org/f.ics"), "fetched");
}

TEST_F(Gate, AnUnwritableAppDataFolderKeepsTheApprovalForTheRun) {
    // A file where the app-data folder should be: nothing can be written below it.
    { std::ofstream blocker(m_data.folder()); }
    m_confirmer->answer(true);
    // The approval is kept in memory for the run, though the file cannot be written, so the second
    // fetch asks nothing.
    EXPECT_EQ(fetch("https://h1.example.org/f.ics"), "fetched");
    EXPECT_EQ(fetch("https://h1.example.org/f.ics"), "fetched");
    EXPECT_EQ(m_confirmer->shown().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(approvals()));
}
