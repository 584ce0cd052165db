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
#include "companion/state.hpp"
#include "core/log.hpp"
#include "core/main_thread.hpp"
#include "haptics/haptics.hpp"
#include "platform/fake/haptics_fake.hpp"
#include "platform/fake/keychain_fake.hpp"
#include "support/recording.hpp"
#include "secrets/secrets.hpp"

using namespace tessel;
using namespace tessel::commands;

namespace {

std::shared_ptr<RecordingReply> run(std::string name, Json args, std::string label = "main") {
    auto reply = std::make_shared<RecordingReply>();
    Invoke invoke(std::move(name), std::move(args), std::move(label));
    dispatch(std::move(invoke.call), reply);
    EXPECT_TRUE(reply->wait());
    return reply;
}

class FakeHost : public Host {
public:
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
};

// A main-thread queue the test drains by hand.
class QueuedMainThread {
public:
    QueuedMainThread() {
        main_thread::install([this](std::function<void()> fn) {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        });
    }
    ~QueuedMainThread() { main_thread::install(nullptr); }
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

class TempAppData {
public:
    TempAppData() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessel-commands-XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old) m_old = old;
        ::setenv("XDG_DATA_HOME", m_root.c_str(), 1);
    }
    ~TempAppData() {
        if (m_old)
            ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    std::filesystem::path app_data() const { return m_root / "com.fernwick.tessel"; }

private:
    std::filesystem::path m_root;
    std::optional<std::string> m_old;
};

}  // namespace

TEST(Dispatch, NamesMatchExactlyOrAreRefused) {
    for (const char* name : {"Haptic", "haptic ", " haptic", "pim-show-main", "settings-defaults", "PIM_SHOW_MAIN",
                             "pim_show", "", "secret_exists\n"}) {
        auto reply = run(name, Json{{"pattern", "alignment"}, {"key", "canvas_token"}});
        ASSERT_EQ(reply->how(), RecordingReply::How::error) << name;
        EXPECT_EQ(reply->error(), "Tessel has no command called \"" + std::string(name) + "\".");
    }
}

TEST(Dispatch, GuardedCommandsAnswerOnlyMainAfterReadingArguments) {
    TempAppData folder;
    struct Case {
        const char* command;
        Json args;
        const char* sentence;
    };
    const Case cases[] = {
        {"pim_notch_publish", Json{{"content", Json::object()}}, "Only Tessel's main window can update the notch"},
        {"pim_notch_drop_take", Json{{"token", "t1"}}, "Only Tessel's main window can read a dropped file"},
        {"pim_notify_seed", Json{{"ids", {"class:1"}}}, "Only Tessel's main window can post Pim's notifications"},
        {"pim_notify", Json{{"id", "class:1"}, {"title", "t"}, {"body", "b"}, {"now", 0}},
         "Only Tessel's main window can post Pim's notifications"},
    };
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
    auto seeded = run("pim_notify_seed", Json{{"ids", {"class:1", "   ", "class:1", "due:2"}}});
    ASSERT_EQ(seeded->how(), RecordingReply::How::value) << seeded->error();
    EXPECT_EQ(seeded->value(), Json(true));
    auto state = companion::load_state(folder.app_data());
    EXPECT_TRUE(state.seeded);
    EXPECT_EQ(state.notified, (std::vector<std::string>{"class:1", "due:2"}));
    EXPECT_EQ(run("pim_notify_seed", Json{{"ids", {"x"}}})->value(), Json(false));
}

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
    secrets::use_keychain(nullptr);
}

TEST(Dispatch, SettingsDefaultsHapticsAndNotchRowsRunTheirModules) {
    auto defaults = run("settings_defaults", Json());
    ASSERT_EQ(defaults->how(), RecordingReply::How::value) << defaults->error();
    EXPECT_EQ(defaults->value().at("pimNotify"), "on");

    auto performer = std::make_shared<platform::fake::FakeHapticPerformer>();
    haptics::set_performer(performer);
    EXPECT_TRUE(run("haptic", {{"pattern", "alignment"}})->value().is_null());
    EXPECT_EQ(performer->played(), std::vector<platform::HapticFeedback>{platform::HapticFeedback::alignment});
    EXPECT_EQ(run("haptic", {{"pattern", "Alignment"}})->how(), RecordingReply::How::error);
    haptics::set_performer(nullptr);

    EXPECT_TRUE(run("pim_notch_publish", {{"content", Json::object()}})->value().is_null());
}

// The page's text reaches the snapshot reader, which refuses what a plain
// parse would quietly accept: two "start" keys keep only the last otherwise.
TEST(Dispatch, NotchPublishReadsThePagesOwnText) {
    const std::string text = R"({"content":{"classes":[{"start":1,"start":2}]}})";
    auto reply = std::make_shared<RecordingReply>();
    Invoke invoke("pim_notch_publish", Json::parse(text));
    invoke.call.raw_args = text;
    dispatch(std::move(invoke.call), reply);
    ASSERT_TRUE(reply->wait());
    EXPECT_EQ(reply->how(), RecordingReply::How::error);
    EXPECT_EQ(reply->error(), "The notch content could not be read: the key \"start\" is given twice.");
}

TEST(Dispatch, RowsOfUnbuiltPartsReadArgumentsThenSaySo) {
    auto built = run("quicklook_preview", Json{{"rel", "a.key"}});
    EXPECT_EQ(built->error(), NOT_BUILT);
    auto refused = run("quicklook_preview", Json::object());
    EXPECT_EQ(refused->error(), "Command quicklook_preview is missing its rel argument.");
    auto main_row = run("pim_notch_status", Json());
    EXPECT_EQ(main_row->error(), NOT_BUILT);
}

TEST(Dispatch, UpdateRestartGoesThroughTheHost) {
    std::vector<log::Record> records;
    log::set_sink([&](const log::Record& r) { records.push_back(r); });

    auto without = run("update_restart", Json());
    EXPECT_EQ(without->error(), "Tessel can't restart itself from here.");

    auto host = std::make_shared<FakeHost>();
    set_host(host);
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
std::promise<void> g_release;
std::shared_future<void> g_released;
std::atomic<int> g_quick_runs{0};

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
    dispatch_in(TEST_TABLE, Invoke("slow_task", Json()).call, slow);

    // While the task waits, many main-thread calls complete, each within its dispatch.
    std::vector<std::shared_ptr<RecordingReply>> quick;
    for (int i = 0; i < 200; ++i) {
        quick.push_back(std::make_shared<RecordingReply>());
        dispatch_in(TEST_TABLE, Invoke("quick", Json()).call, quick.back());
        ASSERT_EQ(quick.back()->how(), RecordingReply::How::value) << i;
    }
    EXPECT_EQ(g_quick_runs.load(), 200);
    EXPECT_EQ(slow->how(), RecordingReply::How::none);

    // A main-thread call that arrives on another thread waits for the loop.
    auto posted = std::make_shared<RecordingReply>();
    std::thread([&] { dispatch_in(TEST_TABLE, Invoke("quick", Json()).call, posted); }).join();
    EXPECT_EQ(posted->how(), RecordingReply::How::none);
    EXPECT_EQ(loop.drain(), 1);
    EXPECT_EQ(posted->value(), Json(201));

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
    EXPECT_EQ(thrown->error(), "Something went wrong inside Tessel.");
    EXPECT_EQ(thrown->settlements(), 1);
}
