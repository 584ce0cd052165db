// The web process's owner against a real WebKit view whose process is killed:
// the page comes back where it was and learns so for that one load only, and
// after the fourth crash in a spell the window says why instead of staying
// empty, then tries again once the spell has passed.
#include "shell/web_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/window.hpp"

namespace tessel::shell {
namespace {

using namespace std::chrono_literals;

// Every tessel: request is answered with this page, whatever its path. The title "ours" is what
// the tests read back to prove a reload really reached the page.
constexpr const char* PAGE = "<!doctype html><html><head><title>ours</title></head><body>a page of ours</body></html>";
// The fragment is part of the address the tests compare against location.href, so a recovery that
// dropped it would fail.
constexpr const char* START = "tessel://localhost/index.html#/calendar";

// Generous: a shared machine may take seconds to start a web process.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    // Each pass runs at most one pending main-loop event without blocking. It sleeps 5 ms only
    // when nothing was pending, and gives up with false once the limit has passed.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The web processes this program started (WebKit starts them itself).
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    // Only directories whose names are all digits are processes; everything else under /proc is
    // skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...; comm may hold spaces, so read from its end.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        // State and parent pid are read after the last ')', so a command name holding spaces or
        // brackets cannot shift the fields.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        // Linux keeps only the first 15 characters of a command name, hence the cut prefix.
        // Zombies are left out because a killed process lingers in that state until it is reaped.
        if (comm.starts_with("WebKitWebProces") && ppid == getpid() && state != 'Z')
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

class WebProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "these tests need a display (run them under the test session)";
        // An ephemeral context keeps no data on disk, so each test starts with nothing left over
        // from the last.
        m_context = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(
            m_context, "tessel",
            [](WebKitURISchemeRequest* request, gpointer) {
                // A length of -1 means PAGE is read up to its terminating NUL. No free function is
                // given because PAGE is a static string.
                glib::Obj<GInputStream> body(g_memory_input_stream_new_from_data(PAGE, -1, nullptr));
                webkit_uri_scheme_request_finish(request, body.get(), -1, "text/html");
            },
            nullptr, nullptr);
    }

    void TearDown() override {
        // The owner is dropped before the windows it was handed are destroyed and removed from the
        // map.
        m_owner.reset();
        for (auto& [_, w] : m_windows) gtk_widget_destroy(w->window);
        m_windows.clear();
        if (m_context != nullptr) g_object_unref(m_context);
        // Pending events are drained so that the destruction above has finished before the next
        // test starts.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    Window& open_main(std::optional<std::chrono::milliseconds> spell = std::nullopt) {
        // A fresh owner is made each time, given the fixture's window map and exiting flag, and
        // optionally a shorter reload spell.
        m_owner = std::make_unique<WebProcess>(m_windows, m_exiting);
        if (spell) m_owner->set_reload_spell(*spell);
        auto w = std::make_unique<Window>();
        w->label = "main";
        w->content = webkit_user_content_manager_new();
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                               w->content, nullptr));
        // The unary plus turns the capture-less lambda into a plain function pointer that
        // G_CALLBACK can cast. Only finished loads bump m_loads.
        g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
                         }),
                         &m_loads);
        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(w->window), 400, 300);
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        gtk_widget_show_all(w->window);
        Window& made = *w;
        // The window is put into the map under "main" before the owner starts watching it.
        m_windows.emplace("main", std::move(w));
        m_owner->watch(made);
        webkit_web_view_load_uri(made.view, START);
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
        // value; the window is returned even if the load timed out.
        EXPECT_TRUE(spin_until([&] { return m_loads >= 1; })) << "the first page never loaded";
        return made;
    }

    // Kills the page's web process and waits for the window's next load.
    void crash_and_wait(const char* what) {
        const int before = m_loads;
        // Exactly one web process must exist, so the kill cannot hit a process belonging to
        // another view.
        auto pids = web_processes();
        ASSERT_EQ(pids.size(), 1u) << what;
        ASSERT_EQ(kill(pids.front(), SIGKILL), 0) << what;
        // Any finished load after the kill counts, whether it is the recovered page or the message
        // page.
        ASSERT_TRUE(spin_until([&] { return m_loads > before; })) << what << ": the window loaded nothing after the crash";
    }

    std::string run(Window& w, const std::string& script) {
        // Stays "(no answer)" if the callback never runs before spin_until gives up. A script
        // error comes back prefixed "(error) " with WebKit's message.
        std::string answer = "(no answer)";
        bool done = false;
        struct Wait {
            std::string* answer;
            bool* done;
        } wait{&answer, &done};
        webkit_web_view_evaluate_javascript(
            w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* wait = static_cast<Wait*>(data);
                glib::ErrorPtr error;
                glib::Obj<JSCValue> value(
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, glib::out(error)));
                if (value) {
                    glib::Chars text(jsc_value_to_string(value.get()));
                    *wait->answer = text ? text.get() : "";
                } else {
                    *wait->answer = std::string("(error) ") + (error ? error->message : "");
                }
                *wait->done = true;
            },
            &wait);
        EXPECT_TRUE(spin_until([&] { return done; })) << script;
        return answer;
    }

    WebKitWebContext* m_context = nullptr;
    WebProcess::Windows m_windows;
    bool m_exiting = false;
    std::unique_ptr<WebProcess> m_owner;
    // Counts finished loads across the view's whole life, so waits compare against a value taken
    // beforehand.
    int m_loads = 0;
};

// The recovery mark is absent on the first load, present only on the load that follows a crash,
// and absent again after a manual reload or a navigation.
TEST_F(WebProcessTest, TheBroughtBackMarkIsForTheOneLoadAfterACrash) {
    Window& w = open_main();
    EXPECT_EQ(run(w, "String(window.__tesselRecovered === true)"), "false");
    crash_and_wait("the crash");
    EXPECT_EQ(run(w, "location.href"), START) << "brought back where it was";
    EXPECT_EQ(run(w, "String(window.__tesselRecovered === true)"), "true") << "the page learns it was brought back";
    // Reloaded for any other reason, the page must not say the app stopped.
    const int before = m_loads;
    webkit_web_view_reload(w.view);
    ASSERT_TRUE(spin_until([&] { return m_loads > before; }));
    EXPECT_EQ(run(w, "String(window.__tesselRecovered === true)"), "false");
    webkit_web_view_load_uri(w.view, "tessel://localhost/other.html");
    // before was taken ahead of the reload, so before + 1 waits for the navigation's own load.
    ASSERT_TRUE(spin_until([&] { return m_loads > before + 1; }));
    EXPECT_EQ(run(w, "String(window.__tesselRecovered === true)"), "false");
}

TEST_F(WebProcessTest, AfterTheFourthCrashTheWindowSaysWhyAndTriesAgainAfterTheSpell) {
    // Long enough that the four crashes fall within it on a slow machine.
    constexpr auto SPELL = 20s;
    Window& w = open_main(std::chrono::duration_cast<std::chrono::milliseconds>(SPELL));
    // The first three crashes fall inside the spell and are each reloaded straight away.
    for (const char* crash : {"first", "second", "third"}) {
        crash_and_wait(crash);
        ASSERT_EQ(run(w, "document.title"), "ours") << "reloaded after the " << crash << " crash";
    }
    // Taken before the fourth crash, so the measured wait includes the time that crash took to
    // show its message.
    const auto gave_up = std::chrono::steady_clock::now();
    crash_and_wait("the fourth crash");
    // Reads the stopped message from its element if there is one, otherwise from the whole body
    // text.
    const std::string said = run(w, "document.getElementById('tessel-stopped')?.textContent ?? document.body.innerText");
    EXPECT_NE(said.find("stopped unexpectedly"), std::string::npos) << said;
    EXPECT_NE(said.find("quit Tessel and open it again"), std::string::npos) << said;
    EXPECT_STREQ(webkit_web_view_get_uri(w.view), START) << "the window still stands for the page it held";

    // Once the spell has passed the window loads its page by itself.
    const int before = m_loads;
    // The limit is the spell plus the same 60 s margin spin_until uses by default.
    ASSERT_TRUE(spin_until([&] { return m_loads > before; }, SPELL + 60s)) << "no try after the spell";
    // One second of slack allows for the time between the owner giving up and the moment gave_up
    // was taken.
    EXPECT_GE(std::chrono::steady_clock::now() - gave_up, SPELL - 1s) << "the try waited out the spell";
    EXPECT_EQ(run(w, "document.title"), "ours");
    EXPECT_EQ(run(w, "location.href"), START);
    EXPECT_EQ(run(w, "String(window.__tesselRecovered === true)"), "true");
    // And the count starts afresh: the next crash is brought back at once.
    crash_and_wait("a crash after the try");
    EXPECT_EQ(run(w, "document.title"), "ours");
}

}  // namespace
}  // namespace tessel::shell
