/*
 * Tests the Addons dispatcher through its handle() entry point, using a fake opener, fake dialogs,
 * a fake window host and a temporary home from the fixture. Each test builds an Addons with make()
 * and sends invocations through call() or allowed(). It then checks the RecordingReply and what
 * the fakes recorded. The cases cover per-window grants, names the dispatcher must decline, folder
 * and file grants from dialogs that outlast a new instance, the link allow-list and its
 * scheme-only logging, and how long file watches and journals live compared with their page.
 */
#include "shell/addons/addons.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "fixture.hpp"
#include "platform/fake/dialogs.hpp"
#include "platform/fake/opener.hpp"

namespace tessel::shell::addons::test {
namespace {

// Reports fullscreen only for the label stored in fullscreen and never reports a window as
// maximised. It records the labels passed to toggle_maximize and start_dragging, so a test can see
// which window a granted call reached and that refused calls reached none.
class FakeWindows final : public WindowHost {
public:
    bool is_fullscreen(const std::string& label) override { return label == fullscreen; }
    bool is_maximized(const std::string&) override { return false; }
    void toggle_maximize(const std::string& label) override { toggled.push_back(label); }
    void start_dragging(const std::string& label) override { dragged.push_back(label); }
    std::string fullscreen;
    std::vector<std::string> dragged, toggled;
};

class AddonsTest : public TempHome {
protected:
    // Builds a fresh Addons over the fixture's folders and the shared fakes. run_blocking runs the
    // function at once on the calling thread, so every reply is recorded before call() returns.
    // The fakes and folders outlive each Addons, so a second make() stands for a restart that
    // keeps the files on disk.
    std::unique_ptr<Addons> make() {
        Environment env;
        env.folders = folders();
        env.opener = &opener;
        env.dialogs = &dialogs;
        env.windows = &windows;
        env.run_blocking = [](std::function<void()> fn) { fn(); };
        return std::make_unique<Addons>(std::move(env));
    }
    struct Answer {
        bool handled;
        std::shared_ptr<RecordingReply> reply;
    };
    // Sends one invocation as the given window label and returns both whether Addons claimed it
    // and the reply. A declined call leaves the reply at How::none, as
    // NeverTakeTheProgramsOwnCommands relies on.
    Answer call(Addons& addons, const std::string& label, const std::string& name, Json args = Json::object()) {
        bridge::Invocation inv;
        inv.name = name;
        inv.args = std::move(args);
        inv.label = label;
        auto reply = std::make_shared<RecordingReply>();
        bool handled = addons.handle(inv, reply);
        return {handled, reply};
    }
    // True when the call ran and was answered with a value.
    bool allowed(Addons& addons, const std::string& label, const std::string& name, Json args = Json::object()) {
        // A refusal is still handled, so the reply's kind is checked as well; a declined call also
        // counts as not allowed.
        auto a = call(addons, label, name, std::move(args));
        return a.handled && a.reply->how() != RecordingReply::How::error;
    }

    platform::fake::Opener opener;
    platform::fake::Dialogs dialogs;
    FakeWindows windows;
};

// Each row pairs a window label with a command and expects it to be allowed or refused. The three
// app-data files are written first, so an allowed read has a file to find.
TEST_F(AddonsTest, HoldTheGrantTable) {
    auto addons = make();
    write(app_data / "settings.json", R"({"pimAccent":"teal"})");
    write(app_data / "pim.json", "{}");
    write(app_data / "calendar-hosts.json", "[]");
    auto path = [&](const char* name) { return Json{{"path", (app_data / name).string()}}; };
    struct Case {
        const char* label;
        const char* name;
        Json args;
        bool allowed;
    };
    // The same command can differ by window: store and fs reads of settings.json pass from main
    // but not from the popover or orb, dragging passes only from main, and fullscreen and version
    // queries pass from the smaller windows. Reads of pim.json and calendar-hosts.json and the
    // capture-image write stay refused even from main.
    const Case cases[] = {
        {"pim-popover", "plugin:store|get", {{"path", "settings.json"}, {"key", "pimAccent"}}, false},
        {"pim-orb", "plugin:store|load", {{"path", "settings.json"}}, false},
        {"main", "plugin:store|get", {{"path", "settings.json"}, {"key", "pimAccent"}}, true},
        {"main", "plugin:fs|read_text_file", path("pim.json"), false},
        {"main", "plugin:fs|read_text_file", path("calendar-hosts.json"), false},
        {"main", "plugin:fs|read_text_file", path("settings.json"), true},
        {"main", "plugin:fs|write_file", Json{{"path", (app_data / "pim-capture-9.png").string()}, {"data", {1}}}, false},
        {"pim-popover", "plugin:fs|read_text_file", path("settings.json"), false},
        {"main", "plugin:window|start_dragging", {}, true},
        {"pim-orb", "plugin:window|start_dragging", {}, false},
        {"pim-popover", "plugin:window|start_dragging", {}, false},
        {"pim-orb", "plugin:window|is_fullscreen", {}, true},
        {"pim-popover", "plugin:app|version", {}, true},
        {"pim-popover", "plugin:opener|open_url", {{"url", "mailto:tutor@harbourside.edu.au"}}, false},
        {"main", "plugin:window|set_size", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed(*addons, c.label, c.name, c.args), c.allowed) << c.name << " from " << c.label;
    // Only main's drag reached the window host, and the popover's refused mailto opened nothing,
    // so refusals never touch the fakes.
    EXPECT_EQ(windows.dragged, std::vector<std::string>{"main"});
    EXPECT_TRUE(opener.opened().empty());

    // The refusal text names both the window label and the full command name.
    auto refused = call(*addons, "pim-popover", "plugin:store|get", {{"path", "settings.json"}, {"key", "pimAccent"}});
    EXPECT_EQ(refused.reply->error(), "The pim-popover window is not allowed to use plugin:store|get.");
}

// Names without the plugin: prefix are never claimed, from any window, and get no answer at all.
TEST_F(AddonsTest, NeverTakeTheProgramsOwnCommands) {
    auto addons = make();
    for (const char* name : {"secret_exists", "pim_get_state", "settings_defaults", "claude_stream"}) {
        for (const char* label : {"main", "pim-orb", "pim-popover"}) {
            auto a = call(*addons, label, name);
            EXPECT_FALSE(a.handled) << name;
            EXPECT_EQ(a.reply->how(), RecordingReply::How::none);
        }
    }
    // Granted but not provided: the shell answers it as unknown.
    EXPECT_FALSE(call(*addons, "main", "plugin:menu|new").handled);
}

// A folder outside the default scope becomes readable only after a directory pick returns it. A
// second Addons built over the same app data reads it too, so the grant is kept on disk.
TEST_F(AddonsTest, ReachAFolderOnlyOnceItIsPickedAndAfterARestart) {
    fs::path notes = outside / "Notes";
    fs::create_directories(notes);
    write(notes / "a.md", "alpha");
    const Json read_a{{"path", (notes / "a.md").string()}};
    {
        auto addons = make();
        EXPECT_FALSE(allowed(*addons, "main", "plugin:fs|read_text_file", read_a));
        // A cancelled pick changes nothing.
        auto cancelled = call(*addons, "main", "plugin:dialog|open", {{"directory", true}, {"recursive", true}});
        EXPECT_EQ(cancelled.reply->value(), nullptr);
        EXPECT_FALSE(allowed(*addons, "main", "plugin:fs|read_text_file", read_a));

        // Queues the path the next dialog returns; before this the fake dialog returned nothing,
        // which is the cancelled case above.
        dialogs.answer(notes);
        auto picked = call(*addons, "main", "plugin:dialog|open",
                           {{"directory", true}, {"recursive", true}, {"title", "Choose a folder for your notes"}});
        EXPECT_EQ(picked.reply->value(), notes.string());
        EXPECT_EQ(dialogs.titles().back(), "Choose a folder for your notes");
        auto read = call(*addons, "main", "plugin:fs|read_text_file", read_a);
        EXPECT_EQ(read.reply->value(), "alpha");
    }
    // Rebuilding from the same folders stands for a restart: the read can pass only if the grant
    // comes back from the grants file.
    auto restarted = make();
    auto read = call(*restarted, "main", "plugin:fs|read_text_file", read_a);
    EXPECT_EQ(read.reply->value(), "alpha") << read.reply->error();
    // The grants file itself is out of the page's reach.
    EXPECT_FALSE(allowed(*restarted, "main", "plugin:fs|read_text_file",
                         {{"path", (app_data / GRANTS_FILE).string()}}));
    EXPECT_FALSE(allowed(*restarted, "main", "plugin:store|load", {{"path", GRANTS_FILE}}));
}

// The save dialog grants exactly the returned file for writing, not its siblings. It also passes
// the page's filters through unchanged to the dialog request.
TEST_F(AddonsTest, SaveDialogGrantsTheChosenFileWithItsFilters) {
    auto addons = make();
    dialogs.answer(outside / "exam-plan.md");
    auto picked = call(*addons, "main", "plugin:dialog|save",
                       {{"title", "Export"}, {"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}});
    EXPECT_EQ(picked.reply->value(), (outside / "exam-plan.md").string());
    ASSERT_EQ(dialogs.save_requests().size(), 1u);
    EXPECT_EQ(dialogs.save_requests()[0].filters[0].name, "Markdown");
    EXPECT_TRUE(allowed(*addons, "main", "plugin:fs|write_text_file",
                        {{"path", (outside / "exam-plan.md").string()}, {"contents", "plan"}}));
    EXPECT_FALSE(allowed(*addons, "main", "plugin:fs|write_text_file",
                         {{"path", (outside / "other.md").string()}, {"contents", "plan"}}));
    // Only one folder is asked for; files are not opened through this dialog.
    EXPECT_FALSE(allowed(*addons, "main", "plugin:dialog|open", {{"directory", false}}));
}

// A bare suggested name is placed in the documents folder. For example, '..' leaves no name and so
// opens the documents folder itself, and an empty name gives no default path at all.
TEST_F(AddonsTest, SaveDialogOpensABareSuggestedNameInTheDocumentsFolder) {
    auto addons = make();
    struct Case {
        const char* given;
        std::optional<fs::path> opens_at;
    };
    const Case cases[] = {
        {"exam-plan.ics", documents / "exam-plan.ics"},
        {"Week 3 notes.md", documents / "Week 3 notes.md"},
        // Only the name is kept: a relative path cannot lead the dialog anywhere else.
        {"../../elsewhere/plan.ics", documents / "plan.ics"},
        {"..", documents},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        call(*addons, "main", "plugin:dialog|save", {{"title", "Export"}, {"defaultPath", c.given}});
        ASSERT_FALSE(dialogs.save_requests().empty());
        EXPECT_EQ(dialogs.save_requests().back().default_path, c.opens_at) << c.given;
    }
    // A full path is the page's own choice and stays as it is.
    call(*addons, "main", "plugin:dialog|save", {{"defaultPath", (outside / "plan.ics").string()}});
    EXPECT_EQ(dialogs.save_requests().back().default_path, outside / "plan.ics");

    // Without a documents folder the name opens in the home folder.
    fs::remove_all(documents);
    call(*addons, "main", "plugin:dialog|save", {{"defaultPath", "exam-plan.ics"}});
    // The fixture's root serves as the home folder, so once documents is removed the fallback is
    // root plus the name.
    EXPECT_EQ(dialogs.save_requests().back().default_path, root / "exam-plan.ics");
}

// Only mailto and allow-listed https addresses open. The refused rows change one part of an
// allowed address at a time: http for https, a longer host, user info before '@', an explicit
// port, no path, or a space in the path.
TEST_F(AddonsTest, OpenOnlyAddressesOnTheAllowList) {
    auto addons = make();
    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        {"mailto:tutor@harbourside.edu.au", true},
        {"https://canvas.harbourside.edu.au/courses/12", true},
        {"https://console.anthropic.com/settings/keys", true},
        {"https://echo.harbourside.edu.au/section/1", true},
        {"https://mytimetable.harbourside.edu.au/", true},
        {"http://canvas.harbourside.edu.au/courses/12", false},
        {"https://canvas.harbourside.edu.au.evil.example/x", false},
        {"https://canvas.harbourside.edu.au@evil.example/x", false},
        {"https://canvas.harbourside.edu.au:8443/x", false},
        {"https://canvas.harbourside.edu.au", false},
        {"https://example.org/", false},
        {"tel:+61000000", false},
        {"file:///etc/passwd", false},
        {"https://canvas.harbourside.edu.au/a b", false},
        {"", false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(allowed(*addons, "main", "plugin:opener|open_url", {{"url", c.url}}), c.opens) << c.url;
        if (c.opens) expected.push_back(c.url);
    }
    // Refused addresses never reached the opener, so its record is exactly the allowed ones in
    // case order.
    EXPECT_EQ(opener.opened(), expected);
    auto refused = call(*addons, "main", "plugin:opener|open_url", {{"url", "https://example.org/"}});
    EXPECT_EQ(refused.reply->error(), "Tessel does not open https://example.org/ from here.");
    // Once the fake opener fails, even an allowed address is answered with an error.
    opener.fail_with("no browser");
    EXPECT_FALSE(allowed(*addons, "main", "plugin:opener|open_url", {{"url", "mailto:a@b.c"}}));
}

// Each refused link is logged only by its scheme, lower-cased, never by its address. A text with
// no scheme is logged as unknown, and the allowed mailto adds no warning.
TEST_F(AddonsTest, LogEachRefusedAddressByItsSchemeOnly) {
    auto addons = make();
    std::vector<std::string> warnings;
    log::set_sink([&](const log::Record& r) {
        if (r.level == log::Level::warning) warnings.push_back(r.module + ": " + r.message);
    });
    for (const char* url : {"file:///home/ada/Documents/Tessel/week%201.md", "FILE:///etc/passwd", "tel:+61000000",
                            "https://example.org/", "no scheme at all", "mailto:tutor@harbourside.edu.au"})
        call(*addons, "main", "plugin:opener|open_url", {{"url", url}});
    // Resets the sink, whose lambda holds a reference to the local vector, so later logging cannot
    // write into it after the test returns.
    log::set_sink(nullptr);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "addons: refused a link with scheme file",
                            "addons: refused a link with scheme file",
                            "addons: refused a link with scheme tel",
                            "addons: refused a link with scheme https",
                            "addons: refused a link with scheme unknown",
                        }));
}

// A change journal asked with `list` answers its id with the tree's
// listings; asked without, its bare id, as before.
TEST_F(AddonsTest, StartAJournalWithOrWithoutTheTreesListings) {
    // With list set, the reply is an object holding an unsigned id and the listings; without it,
    // the reply is the bare id. After a.md is rewritten, take on the listed journal's id reports
    // a.md relative to the watched folder.
    auto addons = make();
    const fs::path notes = documents / "Tessel";
    write(notes / "a.md", "a");
    Json listed = call(*addons, "main", "plugin:fs|watch", {{"path", notes.string()}, {"journal", true}, {"list", true}})
                      .reply->value();
    ASSERT_TRUE(listed["id"].is_number_unsigned()) << listed.dump();
    EXPECT_EQ(listed["listings"][""][0], Json({"a.md"}));
    Json bare = call(*addons, "main", "plugin:fs|watch", {{"path", notes.string()}, {"journal", true}}).reply->value();
    EXPECT_TRUE(bare.is_number_unsigned()) << bare.dump();
    write(notes / "a.md", "changed");
    Json taken = call(*addons, "main", "plugin:fs|watch", {{"take", listed["id"]}}).reply->value();
    EXPECT_EQ(taken["paths"], Json({"a.md"}));
}

// The inotify instances this process holds, as /proc lists its handles.
std::size_t inotify_instances() {
    // Counts the descriptors in /proc/self/fd whose link target reads anon_inode:inotify. An
    // unreadable entry yields an empty path through the error_code instead of throwing, so it is
    // not counted.
    std::size_t n = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(fd.path(), ec).native() == "anon_inode:inotify") ++n;
    }
    return n;
}

// Nothing but its page could stop a watch or a journal: when the page goes
// (a reload, a crash), everything it started ends with it, and what a page
// starts after it has gone is ended at once; another page's go on.
TEST_F(AddonsTest, WatchesAndJournalsEndWithThePageThatStartedThem) {
    auto addons = make();
    const fs::path notes = documents / "Tessel";
    fs::create_directories(notes / "Unit");
    // Sends fs|watch as main from the given page, with a channel factory that ignores the id it
    // gets. It expects a value and returns the id, whether it comes bare or inside an object, as
    // journals asked with list answer.
    auto start = [&](const std::shared_ptr<bridge::PageLife>& page, Json args) {
        bridge::Invocation inv;
        inv.name = "plugin:fs|watch";
        inv.args = std::move(args);
        inv.label = "main";
        inv.page = page;
        inv.open_channel = [](std::uint64_t) { return std::make_shared<RecordingChannel>(); };
        auto reply = std::make_shared<RecordingReply>();
        EXPECT_TRUE(addons->handle(inv, reply));
        EXPECT_EQ(reply->how(), RecordingReply::How::value) << reply->error();
        Json id = reply->value();
        return id.is_object() ? id["id"] : id;
    };
    // True while take still finds the journal, so false means it was ended.
    auto open = [&](const Json& journal) {
        return call(*addons, "main", "plugin:fs|watch", {{"take", journal}}).reply->how() == RecordingReply::How::value;
    };
    const Json journal_args{{"path", notes.string()}, {"journal", true}, {"list", true}, {"onChange", {{"__channel", 7u}}}};
    const Json watch_args{{"path", notes.string()}, {"recursive", true}, {"onEvent", {{"__channel", 8u}}}};
    const std::size_t before = inotify_instances();

    auto reloaded = std::make_shared<bridge::PageLife>();
    auto other = std::make_shared<bridge::PageLife>();
    Json first = start(reloaded, journal_args);
    Json second = start(reloaded, journal_args);
    start(reloaded, watch_args);
    Json kept = start(other, journal_args);
    // Each of the four starts holds its own inotify instance: three belong to the reloaded page
    // and one to the other page.
    EXPECT_EQ(inotify_instances(), before + 4);
    // Ending the reloaded page must close all three of its instances and leave the other page's
    // journal open.
    reloaded->end();
    EXPECT_EQ(inotify_instances(), before + 1);
    EXPECT_FALSE(open(first));
    EXPECT_FALSE(open(second));
    EXPECT_TRUE(open(kept));

    // Started by a page that has gone already (its call came late): ended at once.
    Json late = start(reloaded, journal_args);
    EXPECT_FALSE(open(late));
    EXPECT_EQ(inotify_instances(), before + 1);

    // Stopped by its page first: the page's end later finds nothing to do.
    call(*addons, "main", "plugin:fs|unwatch", {{"id", kept}});
    EXPECT_EQ(inotify_instances(), before);
    other->end();
    EXPECT_EQ(inotify_instances(), before);
}

// App name, version and identifier answer any granted window. resolve_directory maps AppData and
// Document onto the fixture's folders and refuses Root. Window queries act on the caller's own
// label: is_fullscreen is true only for main once it is set, and the orb's toggle reaches the host
// as pim-orb.
TEST_F(AddonsTest, AnswerTheAppPathAndWindowQueries) {
    auto addons = make();
    EXPECT_EQ(call(*addons, "main", "plugin:app|version").reply->value(), "0.6.0");
    EXPECT_EQ(call(*addons, "pim-orb", "plugin:app|name").reply->value(), "Tessel");
    EXPECT_EQ(call(*addons, "main", "plugin:app|identifier").reply->value(), "com.fernwick.tessel");
    EXPECT_EQ(call(*addons, "main", "plugin:path|resolve_directory", {{"directory", "AppData"}}).reply->value(),
              app_data.string());
    EXPECT_EQ(call(*addons, "main", "plugin:path|resolve_directory", {{"directory", "Document"}}).reply->value(),
              documents.string());
    EXPECT_FALSE(allowed(*addons, "main", "plugin:path|resolve_directory", {{"directory", "Root"}}));
    windows.fullscreen = "main";
    EXPECT_EQ(call(*addons, "main", "plugin:window|is_fullscreen").reply->value(), true);
    EXPECT_EQ(call(*addons, "pim-orb", "plugin:window|is_fullscreen").reply->value(), false);
    EXPECT_TRUE(allowed(*addons, "pim-orb", "plugin:window|internal_toggle_maximize"));
    EXPECT_EQ(windows.toggled, std::vector<std::string>{"pim-orb"});
}

}  // namespace
}  // namespace tessel::shell::addons::test
