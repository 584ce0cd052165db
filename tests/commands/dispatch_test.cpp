/*
 * Tests for the command dispatcher. Most checks go through run(), which wraps a name, arguments
 * and window label in an Invoke, dispatches it to a RecordingReply and waits for it to settle.
 * Fakes for the host, keychain, haptics, notifier and notch panel are installed through
 * process-wide setters, and each test resets them to null before it ends. TempAppData points
 * XDG_DATA_HOME at a fresh folder so state and settings files land there. A small table of its
 * own, run through dispatch_in with a hand-drained QueuedMainThread, checks which rows run as
 * tasks and which on the main thread, and that each reply settles once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "commands/dispatcher.hpp"
#include "commands/host.hpp"
#include "commands/table.hpp"
#include "companion/notify.hpp"
#include "companion/state.hpp"
#include "core/log.hpp"
#include "core/main_thread.hpp"
#include "haptics/haptics.hpp"
#include "platform/fake/haptics_fake.hpp"
#include "platform/fake/keychain_fake.hpp"
#include "platform/fake/notifier_fake.hpp"
#include "support/recording.hpp"
#include "secrets/secrets.hpp"
#include "notch/drop.hpp"
#include "notch/entry.hpp"
#include "support/fake_windows.hpp"

using namespace tessel;
using namespace tessel::commands;

namespace {

// The label defaults to "main", the only label the guarded commands accept. A false wait() records
// a test failure, but the reply is still returned so the caller's own checks report what arrived.
std::shared_ptr<RecordingReply> run(std::string name, Json args, std::string label = "main") {
    auto reply = std::make_shared<RecordingReply>();
    Invoke invoke(std::move(name), std::move(args), std::move(label));
    dispatch(std::move(invoke.call), reply);
    EXPECT_TRUE(reply->wait());
    return reply;
}

// Counts each host call so tests can check how often the dispatcher reached the host. windows()
// hands back whatever fake_windows points at, which may be null.
class FakeHost : public Host {
public:
    // Returned by request_restart; a test sets it false to make update_restart fall through to
    // restart_now.
    bool restart_posts = true;
    int restart_requests = 0;
    int restarts_now = 0;
    int shown = 0;
    bool request_restart() override {
        ++restart_requests;
        return restart_posts;
    }
    void restart_now() override { ++restarts_now; }
    void show_main() override { ++shown; }
    // Not owned: it points at a FakeWindows on the test's stack, and null stands for a host with
    // no windows.
    FakeWindows* fake_windows = nullptr;
    companion::WindowOps* windows() override { return fake_windows; }
    int nudges = 0;
    void nudge() override { ++nudges; }
};

// Records the name of each panel callback in call order; closed notes whether the close was
// explicit.
class RecordingPanel final : public notch::Panel {
public:
    std::vector<std::string> calls;
    void apply() override { calls.push_back("apply"); }
    void input(notch::Input) override { calls.push_back("input"); }
    void closed(bool explicit_close) override { calls.push_back(explicit_close ? "closed explicit" : "closed"); }
    void drop(std::vector<std::filesystem::path>, notch::DropSide) override { calls.push_back("drop"); }
    void filed(Result<std::string>) override { calls.push_back("filed"); }
};

// A main-thread queue the test drains by hand.
class QueuedMainThread {
public:
    // The installed poster only queues, so main-thread work posted from another thread runs only
    // when the test calls drain.
    QueuedMainThread() {
        main_thread::install([this](std::function<void()> fn) {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        });
    }
    // Uninstalls the poster, because the lambda captures this and would otherwise push into a
    // destroyed queue.
    ~QueuedMainThread() { main_thread::install(nullptr); }
    // Pops one function at a time under the lock and runs it with the lock released, so a function
    // that posts more work does not deadlock and that work also runs in this drain. Returns how
    // many ran, 0 on an empty queue.
    int drain() {
        int ran = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty()) return ran;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
            ++ran;
        }
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

// Gives a test its own data folder: mkdtemp creates a unique directory, XDG_DATA_HOME is pointed
// at it, and the destructor restores or unsets the old value and removes the tree. app_data() is
// the application's folder beneath that root.
class TempAppData {
public:
    TempAppData() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessel-commands-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, hence the writable buffer from pattern.data().
        m_root = ::mkdtemp(pattern.data());
        const char* old = std::getenv("XDG_DATA_HOME");
        // The previous value is kept so the destructor can put it back rather than unset it.
        if (old) m_old = old;
        ::setenv("XDG_DATA_HOME", m_root.c_str(), 1);
    }
    ~TempAppData() {
        if (m_old)
            ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of a destructor.
        std::filesystem::remove_all(m_root, ec);
    }
    std::filesystem::path app_data() const { return m_root / "com.fernwick.tessel"; }

private:
    std::filesystem::path m_root;
    std::optional<std::string> m_old;
};

}  // namespace

// Case, hyphens, surrounding spaces, a trailing newline and the empty name are all refused with
// the same sentence quoting the name. The arguments are valid ones, so the refusal comes from the
// name alone.
TEST(Dispatch, NamesMatchExactlyOrAreRefused) {
    for (const char* name : {"Haptic", "haptic ", " haptic", "pim-show-main", "settings-defaults", "PIM_SHOW_MAIN",
                             "pim_show", "", "secret_exists\n"}) {
        auto reply = run(name, Json{{"pattern", "alignment"}, {"key", "canvas_token"}});
        ASSERT_EQ(reply->how(), RecordingReply::How::error) << name;
        EXPECT_EQ(reply->error(), "Tessel has no command called \"" + std::string(name) + "\".");
    }
}

// Only the exact label "main" passes the guard; "Main" and the empty label are refused like the
// persona windows.
TEST(Dispatch, GuardedCommandsAnswerOnlyMainAfterReadingArguments) {
    TempAppData folder;
    struct Case {
        const char* command;
        Json args;
        const char* sentence;
    };
    const Case cases[] = {
        {"pim_notch_publish", Json{{"content", Json::object()}}, "Only Tessel's main window can update the pill"},
        {"pim_notch_drop_take", Json{{"token", "t1"}}, "Only Tessel's main window can read a dropped file"},
        {"pim_notch_drop_give_back", Json{{"tokens", {"t1"}}}, "Only Tessel's main window can give back a dropped file"},
        {"pim_notify_seed", Json{{"ids", {"class:1"}}}, "Only Tessel's main window can post Pim's notifications"},
        {"pim_notify", Json{{"id", "class:1"}, {"title", "t"}, {"body", "b"}, {"now", 0}},
         "Only Tessel's main window can post Pim's notifications"},
    };
    // Each guarded command is tried from four windows, none of them "main", and each gets its own
    // refusal sentence.
    for (const auto& c : cases) {
        for (const char* label : {"pim-orb", "pim-popover", "Main", ""}) {
            auto reply = run(c.command, c.args, label);
            EXPECT_EQ(reply->error(), c.sentence) << c.command << " from " << label;
        }
    }
    // Arguments come first: a bad title from the orb is refused for the title.
    auto bad_title = run("pim_notify", Json{{"id", "x"}, {"title", 5}, {"body", "b"}, {"now", 0}}, "pim-orb");
    EXPECT_EQ(bad_title->error(), "Command pim_notify got an invalid title argument: expected a string.");
    // Nothing was recorded by the refused seeding: the first call from "main" still seeds.
    EXPECT_FALSE(std::filesystem::exists(folder.app_data() / "pim.json"));
    // Blanks are dropped and the repeated "class:1" is taken once with order kept, so the record
    // holds {"class:1", "due:2"}.
    auto seeded = run("pim_notify_seed", Json{{"ids", {"class:1", "   ", "class:1", "due:2"}}});
    ASSERT_EQ(seeded->how(), RecordingReply::How::value) << seeded->error();
    EXPECT_EQ(seeded->value(), Json(true));
    auto state = companion::load_state(folder.app_data());
    EXPECT_TRUE(state.seeded);
    EXPECT_EQ(state.notified, (std::vector<std::string>{"class:1", "due:2"}));
    // Seeding answers false once the record is marked seeded, whatever the ids.
    EXPECT_EQ(run("pim_notify_seed", Json{{"ids", {"x"}}})->value(), Json(false));
}

// The fake keychain is installed process-wide and removed at the end, so later tests see no
// keychain.
TEST(Dispatch, KeychainCommandsAnswerWhetherASecretExists) {
    auto keychain = std::make_shared<platform::fake::FakeKeychain>();
    secrets::use_keychain(keychain, "Tessel test");
    EXPECT_EQ(run("secret_exists", {{"key", "anthropic_api_key"}})->value(), Json(false));
    EXPECT_TRUE(run("secret_set", {{"key", "anthropic_api_key"}, {"value", " sk-1 "}})->value().is_null());
    EXPECT_EQ(run("secret_exists", {{"key", "anthropic_api_key"}})->value(), Json(true));
    EXPECT_TRUE(run("secret_delete", {{"key", "anthropic_api_key"}})->value().is_null());
    EXPECT_EQ(run("secret_exists", {{"key", "anthropic_api_key"}})->value(), Json(false));
    // A command's own error passes through unchanged.
    EXPECT_EQ(run("secret_exists", {{"key", "github_token"}})->error(), "Unknown secret key");
    // Removes the fake so no other test reads its stored secret.
    secrets::use_keychain(nullptr);
}

// Each row here reaches its module's code: the defaults object, the installed haptic performer and
// the notch publish path.
TEST(Dispatch, SettingsDefaultsHapticsAndNotchRowsRunTheirModules) {
    auto defaults = run("settings_defaults", Json());
    ASSERT_EQ(defaults->how(), RecordingReply::How::value) << defaults->error();
    EXPECT_EQ(defaults->value().at("pimNotify"), "on");

    auto performer = std::make_shared<platform::fake::FakeHapticPerformer>();
    haptics::set_performer(performer);
    EXPECT_TRUE(run("haptic", {{"pattern", "alignment"}})->value().is_null());
    EXPECT_EQ(performer->played(), std::vector<platform::HapticFeedback>{platform::HapticFeedback::alignment});
    // Pattern names are matched case-sensitively, so "Alignment" is refused and nothing more is
    // played.
    EXPECT_EQ(run("haptic", {{"pattern", "Alignment"}})->how(), RecordingReply::How::error);
    haptics::set_performer(nullptr);

    // Sent with the default "main" label, so the guard lets it through and an empty content object
    // answers null.
    EXPECT_TRUE(run("pim_notch_publish", {{"content", Json::object()}})->value().is_null());
}

// The page's text reaches the snapshot reader, which refuses what a plain
// parse would quietly accept: two "start" keys keep only the last otherwise.
TEST(Dispatch, NotchPublishReadsThePagesOwnText) {
    const std::string text = R"({"content":{"classes":[{"start":1,"start":2}]}})";
    auto reply = std::make_shared<RecordingReply>();
    Invoke invoke("pim_notch_publish", Json::parse(text));
    // Setting raw_args hands the dispatcher the page's text; without it only the parsed Json would
    // be read, with one "start" already lost.
    invoke.call.raw_args = text;
    dispatch(std::move(invoke.call), reply);
    ASSERT_TRUE(reply->wait());
    EXPECT_EQ(reply->how(), RecordingReply::How::error);
    EXPECT_EQ(reply->error(), "The pill content could not be read: the key \"start\" is given twice.");
}

TEST(Dispatch, RowsReadArgumentsFirst) {
    // An empty object lacks rel, so the row is refused for its argument before it does any work.
    auto refused = run("quicklook_preview", Json::object());
    EXPECT_EQ(refused->error(), "Command quicklook_preview is missing its rel argument.");
}

// The notify row reads the student's settings, posts through the installed
// service, nudges every window through the host and remembers the id.
TEST(Dispatch, NotifyPostsOnceWithTheSettingsOfTheMoment) {
    TempAppData folder;
    auto service = std::make_shared<platform::fake::FakeNotifier>();
    companion::use_notifier(service);
    auto host = std::make_shared<FakeHost>();
    set_host(host);
    auto notify = [](std::string id, std::uint32_t now) {
        return run("pim_notify", Json{{"id", id}, {"title", "ABCD1234 due today"}, {"body", "Essay"}, {"now", now}});
    };
    // Default quiet hours, 22:00 to 07:00.
    EXPECT_EQ(notify("due:1", 23 * 60)->value(), Json(false));
    // 12 * 60 = 720 is outside quiet hours, so the same id now posts.
    EXPECT_EQ(notify("due:1", 12 * 60)->value(), Json(true));
    // The id is on record from the post above, so a second offer answers false.
    EXPECT_EQ(notify("due:1", 12 * 60)->value(), Json(false));
    EXPECT_EQ(service->posted(), (std::vector<platform::fake::Posted>{{"ABCD1234 due today", "Essay"}}));
    // Only the single successful post nudged the host.
    EXPECT_EQ(host->nudges, 1);
    EXPECT_EQ(companion::load_state(folder.app_data()).notified, std::vector<std::string>{"due:1"});

    std::filesystem::create_directories(folder.app_data());
    // "On" is not the exact "on", so notifications count as off; quiet hours 9:00 to 9:00 leave no
    // quiet window.
    std::ofstream(folder.app_data() / "settings.json") << R"({"pimNotify": "On", "pimQuietFrom": "9:00", "pimQuietTo": "9:00"})";
    EXPECT_EQ(notify("due:2", 23 * 60)->value(), Json(false));
    // std::ofstream truncates by default, so this replaces the file; settings are read at each
    // call, so the next offer at 23:00 posts.
    std::ofstream(folder.app_data() / "settings.json") << R"({"pimNotify": "on", "pimQuietFrom": "9:00", "pimQuietTo": "9:00"})";
    EXPECT_EQ(notify("due:2", 23 * 60)->value(), Json(true));
    EXPECT_EQ(service->posted().size(), 2u);

    set_host(nullptr);
    companion::use_notifier(nullptr);
}

TEST(Dispatch, UpdateRestartGoesThroughTheHost) {
    std::vector<log::Record> records;
    log::set_sink([&](const log::Record& r) { records.push_back(r); });

    // With no host set, the row answers with an error instead of restarting.
    auto without = run("update_restart", Json());
    EXPECT_EQ(without->error(), "Tessel can't restart itself from here.");

    auto host = std::make_shared<FakeHost>();
    set_host(host);
    // An empty object and a null Json() are both accepted as update_restart's arguments.
    auto posted = run("update_restart", Json::object());
    EXPECT_EQ(posted->how(), RecordingReply::How::value);
    EXPECT_TRUE(posted->value().is_null());
    EXPECT_EQ(host->restart_requests, 1);
    EXPECT_EQ(host->restarts_now, 0);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, log::Level::info);
    EXPECT_EQ(records.back().message, "relaunching to finish an update");

    // The loop is gone: restart at once and never settle the call.
    host->restart_posts = false;
    auto reply = std::make_shared<RecordingReply>();
    // No wait here: on this path the call is never settled, so waiting would not return.
    dispatch(Invoke("update_restart", Json()).call, reply);
    EXPECT_EQ(host->restarts_now, 1);
    EXPECT_EQ(reply->settlements(), 0);

    auto shown = run("pim_show_main", Json());
    EXPECT_TRUE(shown->value().is_null());
    EXPECT_EQ(host->shown, 1);

    set_host(nullptr);
    log::set_sink(nullptr);
}

// A small table of its own shows the engine's behaviour apart from real commands.
namespace {
// slow_task blocks on g_released until the test calls set_value. A promise can be satisfied only
// once, so the test assigns a fresh one before each use.
std::promise<void> g_release;
std::shared_future<void> g_released;
// Atomic because the quick row may run on the test thread or from a drained queue while the test
// reads it.
std::atomic<int> g_quick_runs{0};

// Four rows, all open to any window: two run as tasks, two on the main thread. quick checks it
// really runs on the main thread and answers its run count. bytes answers raw bytes, and throws
// lets an exception escape for the dispatcher to catch.
const std::array<Row, 4> TEST_TABLE = {{
    {"slow_task", {}, Runs::task, ANY_WINDOW,
     [](const Call&) -> Result<Answer> {
         g_released.wait();
         return Answer{Json("slow done")};
     }},
    {"quick", {}, Runs::main_thread, ANY_WINDOW,
     [](const Call&) -> Result<Answer> {
         EXPECT_TRUE(main_thread::is_main());
         return Answer{Json(++g_quick_runs)};
     }},
    {"bytes", {}, Runs::main_thread, ANY_WINDOW,
     [](const Call&) -> Result<Answer> { return Answer{Bytes{0, 1, 0xff}}; }},
    {"throws", {}, Runs::task, ANY_WINDOW,
     [](const Call&) -> Result<Answer> { throw std::runtime_error("boom"); }},
}};
}  // namespace

TEST(Dispatch, TaskCommandsNeverHoldUpTheMainThread) {
    QueuedMainThread loop;
    g_release = std::promise<void>();
    g_released = g_release.get_future().share();
    g_quick_runs = 0;

    auto slow = std::make_shared<RecordingReply>();
    // The slow task is started first and must not hold up the quick calls below.
    dispatch_in(TEST_TABLE, Invoke("slow_task", Json()).call, slow);

    // While the task waits, many main-thread calls complete, each within its dispatch.
    std::vector<std::shared_ptr<RecordingReply>> quick;
    // Each quick call is settled by the time dispatch_in returns, since the test thread counts as
    // the main thread here.
    for (int i = 0; i < 200; ++i) {
        quick.push_back(std::make_shared<RecordingReply>());
        dispatch_in(TEST_TABLE, Invoke("quick", Json()).call, quick.back());
        ASSERT_EQ(quick.back()->how(), RecordingReply::How::value) << i;
    }
    EXPECT_EQ(g_quick_runs.load(), 200);
    // 200 main-thread calls finished while the task is still blocked on the future.
    EXPECT_EQ(slow->how(), RecordingReply::How::none);

    // A main-thread call that arrives on another thread waits for the loop.
    auto posted = std::make_shared<RecordingReply>();
    // Dispatched from a thread that is not the main one, so the quick row is queued rather than
    // run.
    std::thread([&] { dispatch_in(TEST_TABLE, Invoke("quick", Json()).call, posted); }).join();
    EXPECT_EQ(posted->how(), RecordingReply::How::none);
    EXPECT_EQ(loop.drain(), 1);
    // 200 earlier runs plus this one give 201.
    EXPECT_EQ(posted->value(), Json(201));

    // Releases the slow task; it must settle exactly once with its own answer.
    g_release.set_value();
    ASSERT_TRUE(slow->wait());
    EXPECT_EQ(slow->value(), Json("slow done"));
    EXPECT_EQ(slow->settlements(), 1);
}

TEST(Dispatch, RawBytesAndFailuresSettleOnce) {
    auto bytes = std::make_shared<RecordingReply>();
    dispatch_in(TEST_TABLE, Invoke("bytes", Json()).call, bytes);
    ASSERT_EQ(bytes->how(), RecordingReply::How::bytes);
    EXPECT_EQ(bytes->bytes(), (std::vector<std::uint8_t>{0, 1, 0xff}));
    EXPECT_EQ(bytes->settlements(), 1);

    auto thrown = std::make_shared<RecordingReply>();
    dispatch_in(TEST_TABLE, Invoke("throws", Json()).call, thrown);
    ASSERT_TRUE(thrown->wait());
    // The exception's text "boom" does not reach the reply; the dispatcher answers a fixed
    // sentence and settles once.
    EXPECT_EQ(thrown->error(), "Something went wrong inside Tessel.");
    EXPECT_EQ(thrown->settlements(), 1);
}

TEST(Dispatch, PersonaWindowRowsMoveSnapAndToggle) {
    TempAppData folder;
    auto app = std::make_shared<FakeHost>();
    FakeWindows windows;
    // A 1000 by 600 usable area with the orb at (500, 300), visible and with a readable position.
    windows.usable = companion::Rect{0, 0, 1000, 600};
    windows.windows["pim-orb"] = {{500, 300}, true, true};
    app->fake_windows = &windows;
    set_host(app);

    // The drag adds its deltas to the orb's position: 500 + 430 = 930 and 300 - 10.5 = 289.5.
    EXPECT_TRUE(run("pim_orb_drag", {{"dx", 430}, {"dy", -10.5}}, "pim-orb")->value().is_null());
    EXPECT_EQ(windows.windows["pim-orb"].at, (companion::Point{930, 289.5}));
    // A refused argument moves nothing.
    EXPECT_EQ(run("pim_orb_drag", {{"dx", "1"}, {"dy", 0}}, "pim-orb")->error(),
              "Command pim_orb_drag got an invalid dx argument: expected a number.");
    EXPECT_EQ(windows.windows["pim-orb"].at, (companion::Point{930, 289.5}));

    // Dropping snaps the orb to the nearest edge, here the right, at x 916 with y kept, and saves
    // that edge in pim.json.
    EXPECT_TRUE(run("pim_orb_drop", Json(), "pim-orb")->value().is_null());
    EXPECT_EQ(windows.windows["pim-orb"].at, (companion::Point{916, 289.5}));
    EXPECT_EQ(companion::load_state(folder.app_data()).spot.edge, companion::OrbEdge::Right);

    // Under the orb, then hidden again; closing while not docked hides.
    EXPECT_TRUE(run("pim_popover_toggle", Json(), "pim-orb")->value().is_null());
    EXPECT_TRUE(windows.windows["pim-popover"].visible);
    EXPECT_EQ(windows.windows["pim-popover"].at, (companion::Point{628, 80}));
    EXPECT_TRUE(run("pim_popover_close", Json(), "pim-popover")->value().is_null());
    EXPECT_FALSE(windows.windows["pim-popover"].visible);

    // Docked: closing goes to the notch instead of the window.
    auto panel = std::make_shared<RecordingPanel>();
    // The panel is installed and docked set, so the close reaches the panel as an explicit close
    // instead of hiding the window.
    notch::set_panel(panel);
    notch::with_shared([](notch::Shared& s) { s.docked = true; });
    run("pim_popover_close", Json(), "pim-popover");
    EXPECT_EQ(panel->calls, std::vector<std::string>{"closed explicit"});
    notch::with_shared([](notch::Shared& s) { s.docked = false; });
    notch::set_panel(nullptr);

    // Without windows the rows still answer null.
    app->fake_windows = nullptr;
    // With no windows the row does nothing to place, yet still answers null.
    EXPECT_TRUE(run("pim_orb_drop", Json())->value().is_null());
    set_host(nullptr);
}

TEST(Dispatch, PersonaStatusHomeAndOfferRows) {
    TempAppData folder;
    std::filesystem::create_directories(folder.app_data());
    // The settings name the home and the no-notch placement, and the status answer echoes both.
    std::ofstream(folder.app_data() / "settings.json") << R"({"pimHome": "notch", "pimNoNotch": "pill"})";
    auto status = run("pim_notch_status", Json(), "pim-popover");
    ASSERT_EQ(status->how(), RecordingReply::How::value) << status->error();
    EXPECT_EQ(status->value(), (Json{{"home", "notch"}, {"placement", "pill"}, {"notch", false}, {"offer", false},
                                     {"docked", false}, {"tray", true}}));

    auto panel = std::make_shared<RecordingPanel>();
    notch::set_panel(panel);
    companion::PimState state;
    state.offer = true;
    state.home = "orb";
    companion::save_state(folder.app_data(), state);
    // The offer is spent: the saved record now has offer false.
    EXPECT_TRUE(run("pim_home_offer", Json())->value().is_null());
    EXPECT_FALSE(companion::load_state(folder.app_data()).offer);
    // Already spent: the file is left alone, the persona is placed again all the same.
    const auto written = std::filesystem::last_write_time(folder.app_data() / "pim.json");
    EXPECT_TRUE(run("pim_home_offer", Json())->value().is_null());
    EXPECT_EQ(std::filesystem::last_write_time(folder.app_data() / "pim.json"), written);
    EXPECT_TRUE(run("pim_apply_home", Json())->value().is_null());
    // Each of the three placing calls above ended in one apply on the panel.
    EXPECT_EQ(panel->calls, (std::vector<std::string>{"apply", "apply", "apply"}));
    notch::set_panel(nullptr);
}

TEST(Dispatch, DroppedFileRowsTakeOnceAndForget) {
    TempAppData folder;
    std::filesystem::create_directories(folder.app_data());
    const auto file = folder.app_data() / "dropped.bin";
    // The length-taking string constructor keeps the leading NUL, so all three bytes are written.
    std::ofstream(file, std::ios::binary) << std::string("\0\1\2", 3);
    const auto held = notch::hold(file);
    ASSERT_TRUE(held);
    auto taken = run("pim_notch_drop_take", {{"token", held->token}});
    ASSERT_EQ(taken->how(), RecordingReply::How::bytes) << taken->error();
    EXPECT_EQ(taken->bytes(), (std::vector<std::uint8_t>{0, 1, 2}));
    // A taken token is spent, so a second take is refused.
    EXPECT_EQ(run("pim_notch_drop_take", {{"token", held->token}})->error(),
              "That file is no longer attached. Drop it on the pill again.");
    // Given back, it can be taken once more; forgotten, it cannot come back.
    EXPECT_EQ(run("pim_notch_drop_give_back", {{"tokens", {held->token}}})->value(), Json::array({held->token}));
    EXPECT_EQ(run("pim_notch_drop_take", {{"token", held->token}})->bytes(), (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_TRUE(run("pim_notch_drop_forget", {{"token", held->token}}, "pim-popover")->value().is_null());
    // The forgotten token cannot be given back; the answer lists only tokens that came back, here
    // none.
    EXPECT_EQ(run("pim_notch_drop_give_back", {{"tokens", {held->token}}})->value(), Json::array());

    // Any window may forget; a refused window does not spend the token.
    const auto again = notch::hold(file);
    EXPECT_EQ(run("pim_notch_drop_take", {{"token", again->token}}, "pim-popover")->error(),
              "Only Tessel's main window can read a dropped file");
    EXPECT_TRUE(run("pim_notch_drop_forget", {{"token", again->token}}, "pim-popover")->value().is_null());
    // Forgetting an unknown token still answers null.
    EXPECT_TRUE(run("pim_notch_drop_forget", {{"token", "unknown"}}, "pim-orb")->value().is_null());
    EXPECT_EQ(run("pim_notch_drop_take", {{"token", again->token}})->error(),
              "That file is no longer attached. Drop it on the pill again.");
    // A number where the token string belongs is refused for its type.
    EXPECT_EQ(run("pim_notch_drop_forget", {{"token", 7}})->error(),
              "Command pim_notch_drop_forget got an invalid token argument: expected a string.");
}
