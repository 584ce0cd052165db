#include "shell/addons/fs_access.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "fixture.hpp"
#include "manifest/grants.hpp"

namespace tessel::shell::addons::test {
namespace {

class FsAccessTest : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        scope = std::make_unique<FileScope>(manifest::grants().global_scopes.at("fs"), folders(), std::nullopt);
    }
    Result<FsAnswer> run(std::string_view command, Json args) { return run_fs(*scope, command, args); }
    Json ok(std::string_view command, Json args) {
        auto r = run(command, args);
        EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error().message);
        return r ? r->json : Json();
    }
    std::unique_ptr<FileScope> scope;
};

TEST_F(FsAccessTest, ReadsAndWritesWholeFiles) {
    fs::path note = documents / "Tessel" / "a.md";
    ok("write_text_file", {{"path", note.string()}, {"contents", "# Week 1\n"}});
    EXPECT_EQ(ok("read_text_file", {{"path", note.string()}}), "# Week 1\n");
    ok("write_text_file", {{"path", note.string()}, {"contents", "more\n"}, {"append", true}});
    EXPECT_EQ(read(note), "# Week 1\nmore\n");
    auto again = run("write_text_file", {{"path", note.string()}, {"contents", "x"}, {"createNew", true}});
    ASSERT_FALSE(again);
    EXPECT_EQ(read(note), "# Week 1\nmore\n");

    fs::path bin = app_data / "ai-use" / "log.bin";
    ok("mkdir", {{"path", (app_data / "ai-use").string()}});
    ok("write_file", {{"path", bin.string()}, {"data", {0, 1, 254, 255}}});
    auto bytes = run("read_file", {{"path", bin.string()}});
    ASSERT_TRUE(bytes && bytes->bytes);
    EXPECT_EQ(*bytes->bytes, (std::vector<std::uint8_t>{0, 1, 254, 255}));
    EXPECT_FALSE(run("write_file", {{"path", bin.string()}, {"data", {256}}}));
    EXPECT_FALSE(run("write_file", {{"path", bin.string()}, {"data", {-1}}}));

    Json info = ok("stat", {{"path", bin.string()}});
    EXPECT_EQ(info["isFile"], true);
    EXPECT_EQ(info["size"], 4);
    EXPECT_TRUE(info["mtime"].is_number());
    EXPECT_EQ(ok("exists", {{"path", (app_data / "nothing").string()}}), false);
    EXPECT_FALSE(run("write_text_file", {{"path", (app_data / "no-folder" / "a.txt").string()}, {"contents", ""}}));
}

TEST_F(FsAccessTest, RefusesProtectedFilesAndTouchesNothing) {
    write(app_data / "pim.json", R"({"home":"orb"})");
    struct Case {
        const char* command;
        Json args;
    };
    const std::string pim = (app_data / "pim.json").string();
    const std::string capture = (app_data / "pim-capture-20250101.png").string();
    const Case cases[] = {
        {"read_text_file", {{"path", pim}}},
        {"write_text_file", {{"path", pim}, {"contents", "{}"}}},
        {"write_file", {{"path", capture}, {"data", {1}}}},
        {"write_text_file", {{"path", (app_data / "calendar-hosts.json").string()}, {"contents", "[\"evil.example\"]"}}},
        {"remove", {{"path", pim}}},
        {"rename", {{"from", pim}, {"to", (app_data / "moved.json").string()}}},
        {"rename", {{"from", (app_data / "x").string()}, {"to", pim}}},
        {"remove", {{"path", app_data.string()}, {"recursive", true}}},
        {"rename", {{"from", app_data.string()}, {"to", (app_data.parent_path() / "gone").string()}}},
        {"read_text_file", {{"path", (outside / "a.md").string()}}},
        {"mkdir", {{"path", (outside / "new").string()}}},
        {"read_text_file", {{"path", "relative.md"}}},
        {"read_text_file", Json::object()},
    };
    for (const auto& c : cases) {
        auto r = run(c.command, c.args);
        EXPECT_FALSE(r) << c.command << " " << c.args.dump();
    }
    EXPECT_EQ(read(app_data / "pim.json"), R"({"home":"orb"})");
    EXPECT_FALSE(fs::exists(app_data / "pim-capture-20250101.png"));
    EXPECT_FALSE(fs::exists(app_data / "calendar-hosts.json"));
    EXPECT_FALSE(fs::exists(outside / "new"));
}

TEST_F(FsAccessTest, WritesThroughADanglingLinkNeverLandOutside) {
    fs::path link = documents / "Tessel" / "out.md";
    fs::create_symlink(outside / "made.md", link);
    EXPECT_FALSE(run("write_text_file", {{"path", link.string()}, {"contents", "x"}, {"append", true}}));
    EXPECT_FALSE(fs::exists(outside / "made.md"));
    // A whole-file write replaces the link inside the notes folder.
    ok("write_text_file", {{"path", link.string()}, {"contents", "x"}});
    EXPECT_FALSE(fs::exists(outside / "made.md"));
    EXPECT_EQ(read(link), "x");
}

TEST_F(FsAccessTest, ManagesFolders) {
    fs::path week = documents / "Tessel" / "Unit" / "Week 1";
    EXPECT_FALSE(run("mkdir", {{"path", week.string()}}));  // its parent is missing
    ok("mkdir", {{"path", week.string()}, {"recursive", true}});
    ok("write_text_file", {{"path", (week / "b.md").string()}, {"contents", "b"}});
    ok("write_text_file", {{"path", (week / "a.md").string()}, {"contents", "a"}});
    write(app_data / "pim.json", "{}");
    Json listed = ok("read_dir", {{"path", week.string()}});
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "a.md");
    EXPECT_EQ(listed[0]["isFile"], true);
    // A listing of the app-data folder leaves out the files kept from the page.
    for (const auto& e : ok("read_dir", {{"path", app_data.string()}})) EXPECT_NE(e["name"], "pim.json");

    EXPECT_FALSE(run("remove", {{"path", (documents / "Tessel" / "Unit").string()}}));  // not empty
    ok("rename", {{"from", (week / "a.md").string()}, {"to", (week / "c.md").string()}});
    EXPECT_TRUE(fs::exists(week / "c.md"));
    ok("remove", {{"path", (documents / "Tessel" / "Unit").string()}, {"recursive", true}});
    EXPECT_FALSE(fs::exists(documents / "Tessel" / "Unit"));

    // Removing a link removes the link, never what it points at.
    write(outside / "keep.md", "keep");
    fs::create_symlink(outside / "keep.md", documents / "Tessel" / "link.md");
    Json l = ok("lstat", {{"path", (documents / "Tessel" / "link.md").string()}});
    EXPECT_EQ(l["isSymlink"], true);
    ok("remove", {{"path", (documents / "Tessel" / "link.md").string()}});
    EXPECT_EQ(read(outside / "keep.md"), "keep");
}

class WatchChannel final : public bridge::Channel {
public:
    Result<void> send(const Json& message) override {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(message);
        m_changed.notify_all();
        return {};
    }
    // Waits (at most the given time) until a message names this path.
    bool wait_for(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            for (const auto& m : m_messages)
                if (m["paths"][0] == path) return true;
            return false;
        });
    }
    std::vector<Json> messages() {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Json> m_messages;
};

TEST_F(FsAccessTest, WatchesAFolderAndLeavesOutProtectedNames) {
    Watchers watchers(*scope);
    auto channel = std::make_shared<WatchChannel>();
    EXPECT_FALSE(watchers.start({{"path", outside.string()}}, channel));
    auto id = watchers.start({{"path", app_data.string()}, {"recursive", true}, {"delayMs", 20}}, channel);
    ASSERT_TRUE(id) << id.error().message;
    write(app_data / "pim.json", "{}");
    fs::create_directories(app_data / "ai-use");
    // The new folder gets its own watch once its creation is seen; write
    // until a change inside it arrives.
    const std::string log = (app_data / "ai-use" / "log.json").string();
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        write(log, "[" + std::to_string(i) + "]");
        seen = channel->wait_for(log, std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(seen);
    for (const auto& m : channel->messages()) EXPECT_NE(m["paths"][0], (app_data / "pim.json").string());
    ASSERT_TRUE(watchers.stop(*id));
}

// A whole tree appears at once (a folder moved in, or made and filled before
// its watch exists): the files already inside are reported all the same.
TEST_F(FsAccessTest, RecursiveWatchSeesFilesDeepInsideNewFolders) {
    const fs::path workspace = documents / "Tessel" / "ABCD1234" / "Assignments" / "Essay";
    fs::create_directories(workspace / "files");
    Watchers watchers(*scope);
    auto channel = std::make_shared<WatchChannel>();
    auto id = watchers.start({{"path", workspace.string()}, {"recursive", true}, {"delayMs", 20}}, channel);
    ASSERT_TRUE(id) << id.error().message;
    // Built outside the watched folder and moved in whole: no creation inside it is ever seen.
    const fs::path staged = documents / "Tessel" / "staged";
    fs::create_directories(staged / "a" / "b" / "c");
    write(staged / "a" / "b" / "c" / "deep.pdf", "pdf");
    fs::rename(staged, workspace / "files" / "week 3");
    const std::string deep = (workspace / "files" / "week 3" / "a" / "b" / "c" / "deep.pdf").string();
    EXPECT_TRUE(channel->wait_for(deep));
    // Folders added later are watched in turn.
    write(workspace / "files" / "week 3" / "a" / "b" / "later.md", "x");
    EXPECT_TRUE(channel->wait_for((workspace / "files" / "week 3" / "a" / "b" / "later.md").string()));
    ASSERT_TRUE(watchers.stop(*id));
}

// A journal answers, at once and without waiting for a delay, every change
// made before the take, named relative to the folder; folders made or moved
// later are followed under their new names.
TEST_F(FsAccessTest, JournalTakesWhatChangedBeforeTheCall) {
    Watchers watchers(*scope);
    EXPECT_FALSE(watchers.start_journal({{"path", outside.string()}}));
    const fs::path notes = documents / "Tessel";
    write(notes / "old.md", "old");
    fs::create_directories(notes / "Unit" / "Week 01");
    auto started = watchers.start_journal({{"path", notes.string()}});
    ASSERT_TRUE(started) << started.error().message;
    const std::uint64_t id = started->id;
    auto paths = [&] {
        auto taken = watchers.take(id);
        EXPECT_TRUE(taken) << taken.error().message;
        EXPECT_EQ((*taken)["complete"], true);
        std::set<std::string> out;
        for (const auto& p : (*taken)["paths"]) out.insert(p.get<std::string>());
        return out;
    };
    EXPECT_TRUE(paths().empty());

    write(notes / "old.md", "changed");
    write(notes / "Unit" / "Week 01" / "new.md", "new");
    fs::create_directories(notes / "Fresh" / "Deeper");
    write(notes / "Fresh" / "Deeper" / "inside.md", "made before its folder was seen");
    // What lies below a new folder may or may not be named (the journal
    // watches it as soon as it sees it); the folder itself always is.
    auto expect_taken = [&](const std::set<std::string>& must, const std::string& may_below) {
        auto got = paths();
        for (const auto& p : must) EXPECT_TRUE(got.contains(p)) << p;
        for (const auto& p : got)
            EXPECT_TRUE(must.contains(p) || p.rfind(may_below + "/", 0) == 0) << p;
    };
    expect_taken({"old.md", "Unit/Week 01/new.md", "Fresh"}, "Fresh");
    EXPECT_TRUE(paths().empty());

    // The new folders are watched now; a moved folder reports under its new name.
    write(notes / "Fresh" / "Deeper" / "inside.md", "again");
    fs::rename(notes / "Unit", notes / "Course");
    write(notes / "Course" / "Week 01" / "new.md", "after the move");
    fs::remove(notes / "old.md");
    expect_taken({"Fresh/Deeper/inside.md", "Unit", "Course", "old.md"}, "Course");
    write(notes / "Course" / "Week 01" / "new.md", "followed under the new name");
    expect_taken({"Course/Week 01/new.md"}, "Course");

    ASSERT_TRUE(watchers.stop(id));
    EXPECT_FALSE(watchers.take(id));
}

// A save killed halfway leaves "{name}.tmp-{pid}-{n}" in the notes folder. The
// walks that list the folder for the notes index (the journal's first listing
// and read_dir) remove such a file once its process is gone, and keep the
// file of a process still writing it (this one) and every other name.
TEST_F(FsAccessTest, WalksOfTheNotesFolderClearAbandonedTemporaryFiles) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), live = std::to_string(::getpid());
    const fs::path notes = documents / "Tessel";
    const fs::path week = notes / "Unit" / "Week 01";
    fs::create_directories(week);
    const std::vector<fs::path> gone = {notes / ("a.md.tmp-" + dead + "-0"), week / ("b.md.tmp-" + dead + "-3")};
    const std::vector<fs::path> kept = {notes / "a.md", notes / ("a.md.tmp-" + live + "-1"), week / ("b.md.tmp-" + dead),
                                        week / ("b.md.tmp-" + dead + "-3.bak")};
    auto plant = [&] {
        for (const auto& p : gone) write(p, "half a note");
        for (const auto& p : kept) write(p, "x");
    };
    auto names = [&](const Json& row) {
        std::set<std::string> out;
        for (const auto& n : row) out.insert(n.get<std::string>());
        return out;
    };

    plant();
    Watchers watchers(*scope);
    auto started = watchers.start_journal({{"path", notes.string()}, {"list", true}});
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(watchers.stop(started->id));
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_FALSE(names(started->listings[""][0]).contains(gone[0].filename().string()));
    EXPECT_TRUE(names(started->listings[""][0]).contains(kept[1].filename().string()));

    plant();
    std::set<std::string> listed;
    for (const auto& e : ok("read_dir", {{"path", week.string()}})) listed.insert(e["name"].get<std::string>());
    EXPECT_EQ(listed, (std::set<std::string>{kept[2].filename().string(), kept[3].filename().string()}));
    EXPECT_FALSE(fs::exists(gone[1]));
}

// A journal started with `list` hands back the tree it began to watch: the
// listings read_dir would give, folder by folder, except inside hidden and
// unlisted folders; links to folders are listed and never followed. A tree
// over the bound gets none, and the journal follows it all the same.
TEST_F(FsAccessTest, JournalStartListsTheTree) {
    const fs::path notes = documents / "Tessel";
    fs::create_directories(notes / "Unit" / "Week 01");
    fs::create_directories(notes / ".hidden");
    fs::create_directories(notes / "node_modules" / "pkg");
    fs::create_directories(notes / "caf\xE9");
    fs::create_directories(outside / "far");
    write(notes / "a.md", "12345");
    write(notes / "Unit" / "Week 01" / "b.md", "bb");
    write(notes / ".hidden" / "x.md", "x");
    write(notes / "node_modules" / "pkg" / "readme.md", "x");
    write(notes / "caf\xE9" / "c.md", "c");
    write(outside / "far" / "d.md", "d");
    fs::create_directory_symlink(outside / "far", notes / "Far");

    Watchers watchers(*scope);
    auto started = watchers.start_journal({{"path", notes.string()}, {"list", true}, {"unlisted", {"node_modules"}}});
    ASSERT_TRUE(started) << started.error().message;
    const Json& listings = started->listings;
    ASSERT_TRUE(listings.is_object());
    std::set<std::string> folders;
    for (const auto& [folder, row] : listings.items()) folders.insert(folder);
    EXPECT_EQ(folders, (std::set<std::string>{"", "Unit", "Unit/Week 01", "caf\xEE\xBF\xA9"}));
    EXPECT_EQ(listings[""][0], Json({".hidden", "Far", "Unit", "a.md", "caf\xEE\xBF\xA9", "node_modules"}));
    EXPECT_EQ(listings[""][1], "dldfdd");
    // Entry for entry what read_dir answers: kind, size and time of the entry itself.
    for (const auto& folder : folders) {
        const Json& row = listings[folder];
        const fs::path path = folder.empty() ? notes : notes / path_from_page(folder);
        Json listed = ok("read_dir", {{"path", path.string()}});
        ASSERT_EQ(row[0].size(), listed.size()) << folder;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const char kind = row[1].get<std::string>()[i];
            EXPECT_EQ(row[0][i], listed[i]["name"]);
            EXPECT_EQ(kind == 'f', listed[i]["isFile"]) << row[0][i];
            EXPECT_EQ(kind == 'd', listed[i]["isDirectory"]) << row[0][i];
            EXPECT_EQ(kind == 'l', listed[i]["isSymlink"]) << row[0][i];
            EXPECT_EQ(row[2][i], listed[i]["size"]) << row[0][i];
            EXPECT_EQ(row[3][i], listed[i]["mtime"]) << row[0][i];
        }
    }
    EXPECT_EQ(listings["Unit/Week 01"][2], Json({2}));

    // Watched as listed: a change below is taken, one behind the folder link is not.
    write(notes / "Unit" / "Week 01" / "b.md", "changed");
    write(outside / "far" / "d.md", "changed");
    auto taken = watchers.take(started->id);
    ASSERT_TRUE(taken);
    EXPECT_EQ((*taken)["paths"], Json({"Unit/Week 01/b.md"}));

    // Over the bound, and without `list`: no listings, the journal all the same.
    auto over = watchers.start_journal({{"path", notes.string()}, {"list", true}}, 8);
    ASSERT_TRUE(over);
    EXPECT_TRUE(over->listings.is_null());
    auto bare = watchers.start_journal({{"path", notes.string()}});
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->listings.is_null());
    write(notes / "a.md", "again");
    for (auto id : {over->id, bare->id}) {
        auto again = watchers.take(id);
        ASSERT_TRUE(again);
        EXPECT_EQ((*again)["paths"], Json({"a.md"}));
    }

    // Files kept from the page are left out, as read_dir leaves them out.
    write(app_data / "pim.json", "{}");
    write(app_data / "kept.json", "{}");
    auto data = watchers.start_journal({{"path", app_data.string()}, {"list", true}});
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(data->listings[""][0], Json({"kept.json"}));
}

// A journal given a channel says once that something changed, and again only
// after the changes were taken: a page waits for that word instead of asking
// on a timer, and a burst of writes costs it one take.
TEST_F(FsAccessTest, JournalTellsOnceUntilTaken) {
    class Counting final : public bridge::Channel {
    public:
        Result<void> send(const Json&) override {
            std::lock_guard lock(m_mutex);
            ++m_sent;
            m_changed.notify_all();
            return {};
        }
        bool wait_for(int n) {
            std::unique_lock lock(m_mutex);
            return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_sent >= n; });
        }
        int sent() {
            std::lock_guard lock(m_mutex);
            return m_sent;
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        int m_sent = 0;
    };
    const fs::path notes = documents / "Tessel";
    fs::create_directories(notes / "Unit");
    Watchers watchers(*scope);
    auto told = std::make_shared<Counting>();
    auto started = watchers.start_journal({{"path", notes.string()}, {"list", true}}, told);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_TRUE(started->listings.is_object());

    write(notes / "a.md", "a");
    ASSERT_TRUE(told->wait_for(1));
    write(notes / "Unit" / "b.md", "b");
    write(notes / "c.md", "c");
    auto taken = watchers.take(started->id);
    ASSERT_TRUE(taken);
    EXPECT_EQ((*taken)["paths"], Json({"Unit/b.md", "a.md", "c.md"}));
    // Everything written before the take is in it, so nothing more was said.
    EXPECT_EQ(told->sent(), 1);

    write(notes / "Unit" / "d.md", "d");
    ASSERT_TRUE(told->wait_for(2));
    ASSERT_TRUE(watchers.take(started->id));

    // The folder moved away: the journal says so, and its take says it ended.
    fs::rename(notes, documents / "Moved");
    ASSERT_TRUE(told->wait_for(3));
    auto last = watchers.take(started->id);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["ended"], true);
    ASSERT_TRUE(watchers.stop(started->id));
}

// The folders watched by this process's inotify handles, as /proc lists them.
std::size_t inotify_watches() {
    std::size_t n = 0;
    for (const auto& info : fs::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream in(info.path());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("inotify wd:", 0) == 0) ++n;
    }
    return n;
}

// Hidden folders (.git, .obsidian) and the folders a journal is told to skip
// (node_modules) hold nothing the page reads: a journal neither watches them
// nor takes what changes there, however busy a tool keeps them, and folders
// made there later are left alone too.
TEST_F(FsAccessTest, JournalLeavesHiddenAndSkippedFoldersAlone) {
    const fs::path notes = documents / "Tessel";
    fs::create_directories(notes / "Unit" / "Week 01");
    fs::create_directories(notes / ".git" / "objects" / "ab");
    fs::create_directories(notes / ".obsidian" / "plugins");
    fs::create_directories(notes / "Unit" / "node_modules" / "pkg" / "lib");
    const std::size_t before = inotify_watches();
    Watchers watchers(*scope);
    auto started = watchers.start_journal({{"path", notes.string()}, {"list", true}, {"unlisted", {"node_modules"}}});
    ASSERT_TRUE(started) << started.error().message;
    // The folder, Unit and Unit/Week 01.
    EXPECT_EQ(inotify_watches(), before + 3);

    write(notes / ".git" / "objects" / "ab" / "cdef", "object");
    write(notes / ".git" / "index", "index");
    write(notes / ".obsidian" / "workspace.json", "{}");
    write(notes / "Unit" / "node_modules" / "pkg" / "lib" / "a.js", "a");
    fs::create_directories(notes / ".trash" / "deep");
    write(notes / ".trash" / "deep" / "old.md", "old");
    fs::create_directories(notes / "node_modules" / "more");
    write(notes / "Unit" / ".DS_Store", "x");
    auto quiet = watchers.take(started->id);
    ASSERT_TRUE(quiet);
    EXPECT_EQ((*quiet)["paths"], Json::array());
    EXPECT_EQ(inotify_watches(), before + 3);

    // What the page reads is followed as before.
    fs::create_directories(notes / "Fresh");
    write(notes / "Unit" / "Week 01" / "n.md", "n");
    auto taken = watchers.take(started->id);
    ASSERT_TRUE(taken);
    EXPECT_EQ((*taken)["paths"], Json({"Fresh", "Unit/Week 01/n.md"}));
    EXPECT_EQ(inotify_watches(), before + 4);
    ASSERT_TRUE(watchers.stop(started->id));
}

TEST_F(FsAccessTest, ListingsCarrySizeAndTime) {
    const fs::path notes = documents / "Tessel";
    write(notes / "a.md", "12345");
    fs::create_directories(notes / "sub");
    Json entries = ok("read_dir", {{"path", notes.string()}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["name"], "a.md");
    EXPECT_EQ(entries[0]["size"], 5);
    struct stat st {};
    ASSERT_EQ(::stat((notes / "a.md").c_str(), &st), 0);
    EXPECT_EQ(entries[0]["mtime"], static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    EXPECT_EQ(entries[1]["isDirectory"], true);
}

// Many creators of one new file at once: the kernel lets exactly one in, the
// others get the "already exists" answer, and the winner's text stands whole.
TEST_F(FsAccessTest, ConcurrentExclusiveCreatesHaveOneWinner) {
    constexpr int THREADS = 16;
    for (int round = 0; round < 20; ++round) {
        const fs::path note = documents / "Tessel" / ("race-" + std::to_string(round) + ".md");
        const bool bytes = round % 2 == 1;
        std::vector<std::optional<std::string>> errors(THREADS);
        std::vector<bool> won(THREADS, false);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                Json args{{"path", note.string()}, {"createNew", true}};
                const std::string text = "writer " + std::to_string(t) + "\n";
                if (bytes) args["data"] = Json(std::vector<int>(text.begin(), text.end()));
                else args["contents"] = text;
                ++ready;
                while (ready.load() < THREADS) std::this_thread::yield();
                auto r = run_fs(*scope, bytes ? "write_file" : "write_text_file", args);
                won[t] = r.has_value();
                if (!r) errors[t] = r.error().message;
            });
        }
        for (auto& th : threads) th.join();
        int winners = 0;
        std::string expected;
        for (int t = 0; t < THREADS; ++t) {
            if (won[t]) {
                ++winners;
                expected = "writer " + std::to_string(t) + "\n";
            } else {
                EXPECT_EQ(*errors[t], "The file " + note.string() + " already exists.");
            }
        }
        EXPECT_EQ(winners, 1) << "round " << round;
        EXPECT_EQ(read(note), expected);
    }
    // Nothing temporary is left behind.
    for (const auto& e : fs::directory_iterator(documents / "Tessel"))
        EXPECT_TRUE(e.path().filename().string().starts_with("race-")) << e.path();
}

// Reads and appends that meet something other than a regular file answer at
// once with a sentence instead of waiting for a writer that never comes.
TEST_F(FsAccessTest, NonRegularFilesAnswerPromptlyWithASentence) {
    const fs::path folder = documents / "Tessel";
    ASSERT_EQ(::mkfifo((folder / "x").c_str(), 0644), 0);
    fs::create_symlink(folder / "x", folder / "y.md");
    ASSERT_EQ(::mkfifo((folder / "pipe.md").c_str(), 0644), 0);
    fs::create_directories(folder / "dir.md");
    struct Case {
        const char* command;
        fs::path path;
        const char* says;
    };
    const Case cases[] = {
        {"read_text_file", folder / "y.md", "it is not a regular file."},
        {"read_file", folder / "pipe.md", "it is not a regular file."},
        {"read_text_file", folder / "dir.md", "it is a folder."},
        {"append", folder / "pipe.md", "it is not a regular file."},
    };
    for (const auto& c : cases) {
        const bool append = std::string_view(c.command) == "append";
        Json args{{"path", c.path.string()}};
        if (append) args.update(Json{{"contents", "line\n"}, {"append", true}});
        auto answer = std::make_shared<std::promise<Result<FsAnswer>>>();
        auto done = answer->get_future();
        std::thread([this, answer, args, append, command = std::string(c.command)] {
            answer->set_value(run_fs(*scope, append ? "write_text_file" : command, args));
        }).detach();
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Let the stuck call go before failing, so the test ends.
            int fd = ::open(c.path.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << c.command << " " << c.path << " did not answer";
            done.wait();
            continue;
        }
        auto r = done.get();
        ASSERT_FALSE(r) << c.command << " " << c.path;
        EXPECT_TRUE(r.error().message.ends_with(c.says)) << r.error().message;
    }
}

// Names that are not UTF-8 reach the page as text and read back; UTF-8 names
// reach it unchanged.
TEST_F(FsAccessTest, NamesThatAreNotUtf8ListAndReadBack) {
    const fs::path folder = documents / "Tessel" / "odd";
    fs::create_directories(folder);
    struct Case {
        std::string bytes;
        std::optional<std::string> shown;  // what the page sees, when fixed
    };
    const Case cases[] = {
        {"plain.md", "plain.md"},
        {"caf\xC3\xA9 \xF0\x9F\x93\x9A.md", "caf\xC3\xA9 \xF0\x9F\x93\x9A.md"},
        {"caf\xE9.md", "caf\xEE\xBF\xA9.md"},  // Latin-1 e-acute: byte E9 as U+EFE9
        {"\xFF\xFE.md", std::nullopt},
        {"half\xE2\x82.md", std::nullopt},           // a cut-off sequence
        {"\xED\xA0\x80surrogate.md", std::nullopt},  // an encoded surrogate
        {"\xC0\xAFoverlong.md", std::nullopt},
        {"carrier\xEE\xBE\x80.md", std::nullopt},    // U+EF80 itself is carried too
    };
    for (const auto& c : cases) write(folder / c.bytes, "text of " + c.bytes);
    Json listed = ok("read_dir", {{"path", folder.string()}});
    ASSERT_EQ(listed.size(), std::size(cases));
    std::set<std::string> names;
    for (const auto& e : listed) {
        const std::string name = e["name"].get<std::string>();
        // Valid text: a strict dump throws on anything else.
        EXPECT_NO_THROW((void)e.dump(-1, ' ', false, Json::error_handler_t::strict)) << name;
        EXPECT_EQ(path_from_page(name_for_page(path_from_page(name))), path_from_page(name));
        names.insert(name);
        auto text = run("read_text_file", {{"path", (folder.string() + "/" + name)}});
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(text->json, "text of " + path_from_page(name));
    }
    for (const auto& c : cases) {
        EXPECT_TRUE(names.contains(name_for_page(c.bytes))) << c.bytes;
        if (c.shown) {
            EXPECT_EQ(name_for_page(c.bytes), *c.shown);
        }
        EXPECT_EQ(path_from_page(name_for_page(c.bytes)), c.bytes);
    }
    // A write through the listed name lands on the same file.
    const std::string odd = folder.string() + "/" + name_for_page("caf\xE9.md");
    ok("write_text_file", {{"path", odd}, {"contents", "new"}, {"append", true}});
    EXPECT_EQ(read(folder / "caf\xE9.md"), "text of caf\xE9.mdnew");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(std::size(cases)));

    // Every byte string survives the trip, whatever it holds.
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (const std::string& bytes : {all, std::string("\xEE\xBE"), std::string("\xEE\xBF\xBF\xEE")})
        EXPECT_EQ(path_from_page(name_for_page(bytes)), bytes);
}

}  // namespace
}  // namespace tessel::shell::addons::test
