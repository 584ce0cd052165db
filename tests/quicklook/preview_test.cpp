// "quicklook_preview" with a scripted preview tool written at test time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "folder.hpp"
#include "quicklook/preview.hpp"

namespace tessel::quicklook {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Folder;

// A tool that logs each run, then copies a prepared output folder into place.
constexpr const char* COPYING_TOOL = R"(
echo run >> "$LOG"
[ -n "$PAUSE" ] && sleep "$PAUSE"
cp -r "$FIXTURE" "$3/Deck.qlpreview"
)";

// Each test gets a fresh folder holding a notes root named Tessel with Unit/Deck.pptx, a fixture
// output with a two-slide Preview.html, and the copying tool; the cache sits beside the root in
// dir/cache.
class PreviewCommand : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir / "Tessel";
        cache = dir / "cache";
        fs::create_directories(root / "Unit");
        dir.write("Tessel/Unit/Deck.pptx", "deck bytes");
        // Two top-level slide divs at 960 by 540: the shape a successful render is checked
        // against.
        dir.write("fixture/Preview.html",
                  "<style>div.slide{width:960px;height:540px}</style><body><div class=\"slide\">One</div>"
                  "<div class=\"slide\">Two</div></body>");
        // An empty PAUSE makes the script's sleep test false, so the default tool finishes at
        // once.
        tool = with_env(dir.script("tool.sh", COPYING_TOOL), "");
    }
    // The tool is run through env(1), so each test sets its own variables.
    Tool with_env(const fs::path& script, const std::string& pause) const {
        Tool t;
        // env sets the three variables and then runs the shell on the script.
        t.program = "/usr/bin/env";
        t.lead = {"LOG=" + (dir / "log").string(), "FIXTURE=" + (dir / "fixture").string(), "PAUSE=" + pause,
                  "/bin/sh", script.string()};
        // The script sees "-p -o <out> -- <source>" as $1..$5.
        return t;
    }
    // Counts lines in the log, one per tool run; a log that was never written reads as zero.
    int runs() const {
        std::ifstream in(dir / "log");
        int n = 0;
        std::string line;
        while (std::getline(in, line)) ++n;
        return n;
    }
    // Uses root as the notes folder and dir/cache as the cache, the same path as the member cache.
    Result<Preview> preview(std::string_view rel, const Tool& t) const { return quicklook_preview_in(rel, root, dir.path() / "cache", t); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        // Lists only the ql subfolder; any error, including its absence, gives an empty list
        // instead of throwing.
        for (fs::directory_iterator it(cache / "ql", ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    }

    Folder dir;
    fs::path root, cache;
    Tool tool;
};

TEST_F(PreviewCommand, RefusesPathsOutsideTheNotesFolderAndFilesItDoesNotPreview) {
    dir.write("Tessel/Notes.md", "x");
    dir.write("Tessel/Deck", "x");
    dir.write("Tessel/Book.xlsm", "x");
    dir.write("outside.pptx", "x");
    // A link inside the root that points outside must be refused like a path that leaves the root.
    fs::create_symlink(dir / "outside.pptx", root / "Link.pptx");
    // Empty paths, a leading ./, .. anywhere, a symlink and a missing file give NOT_IN_NOTES,
    // while an unsupported or absent extension, including a trailing dot, gives NOT_PREVIEWABLE.
    const struct {
        const char* rel;
        const char* error;
    } cases[] = {
        {"./Unit/Deck.pptx", NOT_IN_NOTES},   {"../outside.pptx", NOT_IN_NOTES}, {"Unit/../Unit/Deck.pptx", NOT_IN_NOTES},
        {"", NOT_IN_NOTES},                   {"Link.pptx", NOT_IN_NOTES},       {"Missing.pptx", NOT_IN_NOTES},
        {"Notes.md", NOT_PREVIEWABLE},        {"Deck", NOT_PREVIEWABLE},         {"Book.xlsm", NOT_PREVIEWABLE},
        {"Unit/Deck.pptx.", NOT_PREVIEWABLE},
    };
    for (const auto& c : cases) EXPECT_EQ(preview(c.rel, tool).error().message, c.error) << c.rel;
    // An absolute path is refused even when it names a real file.
    EXPECT_EQ(preview((dir / "outside.pptx").string(), tool).error().message, NOT_IN_NOTES);
    // Without a notes folder every request is refused.
    EXPECT_EQ(quicklook_preview_in("Unit/Deck.pptx", std::nullopt, cache, tool).error().message, NOT_IN_NOTES);
    // None of the refusals reached the tool.
    EXPECT_EQ(runs(), 0);

    // A "." inside, repeated separators and the extension's case do not matter.
    auto p = preview("Unit/./Deck.PPTX", tool);
    // On a case-sensitive file system only Deck.pptx exists before the rename, so the upper-case
    // extension is accepted for the type check but not used to find the file.
    EXPECT_FALSE(p) << "no such file: Deck.PPTX";
    fs::rename(root / "Unit/Deck.pptx", root / "Unit/Deck.PPTX");
    p = preview("Unit/.//Deck.PPTX", tool);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->kind, PreviewKind::Slides);
    EXPECT_EQ(p->pages.size(), 2u);
    EXPECT_EQ(p->width, 960u);
}

TEST_F(PreviewCommand, ARenderIsCachedUnderItsKeyAndAnEditedFileGetsANewOne) {
    auto first = preview("Unit/Deck.pptx", tool);
    ASSERT_TRUE(first) << first.error().message;
    auto again = preview("Unit/Deck.pptx", tool);
    ASSERT_TRUE(again);
    // The second request is served from the cache: an equal result, and the log still shows a
    // single run.
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(runs(), 1);
    // Only the finished record stays in the entry: the tool's folder is gone.
    ASSERT_EQ(entries().size(), 1u);
    const std::string key = entries()[0];
    // 64 characters, the length of a SHA-256 digest written in hex.
    EXPECT_EQ(key.size(), 64u);
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(cache / "ql" / key)) kept.push_back(e.path().filename().string());
    EXPECT_EQ(kept, std::vector<std::string>{"preview.json"});

    // The key is the digest of the confined path, the time in nanoseconds and the size.
    struct stat st {};
    ASSERT_EQ(::stat((root / "Unit/Deck.pptx").c_str(), &st), 0);
    // Modification time as whole nanoseconds since the epoch, built from st_mtim's seconds and
    // nanoseconds.
    const auto ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull + st.st_mtim.tv_nsec;
    // The path is canonical, and 10 is the length of "deck bytes".
    EXPECT_EQ(key, cache_key(fs::canonical(root / "Unit/Deck.pptx"), ns, 10));
    // Caches made by earlier builds stay valid: the digest is SHA-256 of "v1|path|time|size" in lower-case hex.
    EXPECT_EQ(cache_key("/a", 1, 10), "9646267f7030db3c1039657e6547431e3066a20fba699ba0122a91ab4263b26f");
    EXPECT_NE(cache_key("/a", 1, 10), cache_key("/a", 2, 10));
    EXPECT_NE(cache_key("/a", 1, 10), cache_key("/a", 1, 11));
    EXPECT_NE(cache_key("/a", 1, 10), cache_key("/b", 1, 10));

    // Touched: a fresh render under a new key; the old entry stays.
    fs::last_write_time(root / "Unit/Deck.pptx", fs::last_write_time(root / "Unit/Deck.pptx") + 1s);
    ASSERT_TRUE(preview("Unit/Deck.pptx", tool));
    EXPECT_EQ(runs(), 2);
    // The touched file's new entry sits beside the old one, giving two.
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(PreviewCommand, AnUnreadableCacheRecordIsAMissAndAnExtraKeyIsNot) {
    ASSERT_TRUE(preview("Unit/Deck.pptx", tool));
    const fs::path record = cache / "ql" / entries()[0] / "preview.json";
    // An unknown extra key does not spoil the record: its kind pdf comes back and the tool is not
    // run.
    std::ofstream(record) << R"({"kind":"pdf","pages":[],"labels":[],"pdf":"JVBE","omitted":0,"later":true})";
    auto used = preview("Unit/Deck.pptx", tool);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->kind, PreviewKind::Pdf);
    EXPECT_EQ(runs(), 1);
    // A record missing omitted, one with an unknown kind, and broken JSON are each a miss: the
    // tool runs again and its slides replace the record.
    for (const char* bad : {R"({"kind":"pdf","pages":[],"labels":[],"pdf":"JVBE"})",
                            R"({"kind":"poster","pages":[],"labels":[],"omitted":0})", "{"}) {
        std::ofstream(record) << bad;
        auto fresh = preview("Unit/Deck.pptx", tool);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->kind, PreviewKind::Slides) << bad;
    }
    // One first run plus three misses.
    EXPECT_EQ(runs(), 4);
}

TEST_F(PreviewCommand, SixtyFourMebibytesIsTheLargestFileItPreviews) {
    // SOURCE_LIMIT bytes is accepted and one byte more is refused with FILE_TOO_LARGE before the
    // tool runs, so the log holds one run.
    for (const auto& [size, ok] : {std::pair{SOURCE_LIMIT, true}, std::pair{SOURCE_LIMIT + 1, false}}) {
        {
            // Scoped so the empty file is closed before resize_file sets its length.
            std::ofstream out(root / "Big.docx", std::ios::trunc);
        }
        fs::resize_file(root / "Big.docx", size);
        auto p = preview("Big.docx", tool);
        if (ok) EXPECT_TRUE(p) << p.error().message;
        else EXPECT_EQ(p.error().message, FILE_TOO_LARGE);
    }
    EXPECT_EQ(runs(), 1);
}

TEST_F(PreviewCommand, TwoRequestsForOneNewFileRunTheToolOnce) {
    // A 0.4 second pause keeps the first run going while the second request arrives.
    const Tool slow = with_env(dir.script("slow.sh", COPYING_TOOL), "0.4");
    Result<Preview> a, b;
    std::thread first([&] { a = preview("Unit/Deck.pptx", slow); });
    std::thread second([&] { b = preview("Unit/Deck.pptx", slow); });
    first.join();
    second.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // The second request shared the first render instead of starting its own.
    EXPECT_EQ(runs(), 1);
}

TEST_F(PreviewCommand, AHangingToolIsStoppedAtTheLimitWithItsHelpersAndLeavesNoEntry) {
    // The tool starts a helper of its own, as the office suite does, then hangs.
    const fs::path pid_file = dir / "helper.pid";
    // The script creates an output folder, starts sleep in the background, records its pid, and
    // waits for it.
    Tool hanging = with_env(dir.script("hang.sh", "mkdir \"$3/x.qlpreview\"\nsleep 60 &\necho $! > '" + pid_file.string() +
                                                      "'\nwait\n"),
                            "");
    hanging.limit = 1s;
    const auto started = std::chrono::steady_clock::now();
    auto p = preview("Unit/Deck.pptx", hanging);
    const auto spent = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(p.error().message, TOOK_TOO_LONG);
    EXPECT_GE(spent, 1s);
    // The run ended near the one-second limit, well before the helper's 60-second sleep would have
    // finished.
    EXPECT_LT(spent, 10s);
    // The partial output folder was not kept as a cache entry.
    EXPECT_TRUE(entries().empty());
    std::string pid;
    std::ifstream(pid_file) >> pid;
    ASSERT_FALSE(pid.empty());
    // Gone, or a zombie nobody has reaped yet: either way no longer running.
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat_file("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(stat_file, line)) break;
        // The state letter follows the closing parenthesis of the command name and one space;
        // searching from the right still works if the name itself holds parentheses.
        const auto state = line.substr(line.rfind(')') + 2, 1);
        if (state == "Z" || state == "X") break;
        // Failing only on the last try gives the helper about two seconds, 100 tries of 20 ms, to
        // stop.
        ASSERT_LT(i, 99) << "the helper is still running";
        std::this_thread::sleep_for(20ms);
    }
}

TEST_F(PreviewCommand, AToolThatStallsIsStoppedWhileABusyOneMayFinish) {
    // Only the stall can end these runs: the limit is far beyond the test's time.
    const auto stalling = [](Tool t) {
        t.limit = 600s;
        t.stall_limit = 1s;
        return t;
    };
    // Waiting on something that never comes: no processor time at all.
    const Tool waiting = stalling(with_env(dir.script("wait.sh", "mkdir \"$3/x.qlpreview\"\nexec sleep 600\n"), ""));
    EXPECT_EQ(preview("Unit/Deck.pptx", waiting).error().message, TOOK_TOO_LONG);
    EXPECT_TRUE(entries().empty());
    // Working for three stall limits, as a suite slowed down by a busy machine does, then done.
    const Tool busy = stalling(with_env(
        dir.script("busy.sh", "end=$(( $(date +%s) + 3 ))\nwhile [ \"$(date +%s)\" -lt \"$end\" ]; do :; done\n" +
                                  std::string(COPYING_TOOL)),
        ""));
    auto p = preview("Unit/Deck.pptx", busy);
    ASSERT_TRUE(p.has_value()) << p.error().message;
    // Only the busy script reaches the logging step; the waiting one never writes to the log.
    EXPECT_EQ(runs(), 1);
}

TEST_F(PreviewCommand, FailedRendersLeaveNoEntry) {
    // Each script fails in its own way: no output at all, an output folder and then a non-zero
    // exit, a page whose body is only whitespace, and a plain file where a folder is expected.
    const struct {
        const char* name;
        const char* body;
        const std::string& error;
    } cases[] = {
        {"nothing.sh", "exit 0\n", COULD_NOT_PREVIEW},
        {"crash.sh", "mkdir \"$3/a.qlpreview\"\nexit 9\n", COULD_NOT_PREVIEW},
        {"blank.sh", "mkdir \"$3/a.qlpreview\"\necho '<body> </body>' > \"$3/a.qlpreview/Preview.html\"\n", COULD_NOT_PREVIEW},
        {"file.sh", "echo x > \"$3/a.qlpreview\"\n", COULD_NOT_PREVIEW},
    };
    for (const auto& c : cases) {
        auto p = preview("Unit/Deck.pptx", with_env(dir.script(c.name, c.body), ""));
        EXPECT_EQ(p.error().message, c.error) << c.name;
        EXPECT_TRUE(entries().empty()) << c.name;
    }
    Tool missing;
    missing.program = (dir / "no-such-tool").string();
    auto p = preview("Unit/Deck.pptx", missing);
    // A program that does not exist gives COULD_NOT_PREVIEW followed by a detail in parentheses.
    EXPECT_TRUE(p.error().message.starts_with(std::string(COULD_NOT_PREVIEW) + " (")) << p.error().message;
    EXPECT_TRUE(entries().empty());
}

TEST(PreviewCache, PruningKeepsTheNewestEntriesAndNothingElseIsTouched) {
    Folder dir;
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 49; ++i) {
        std::string key(64, 'a');
        const std::string n = std::to_string(i);
        // The key ends in i's digits after a run of a's, so i = 0 gives 63 a's and then 0.
        key.replace(64 - n.size(), n.size(), n);
        if (i == 7) key[0] = 'A';  // either case of hexadecimal digit counts
        fs::create_directories(dir / key);
        // Entry i is 100 - i minutes old, so entry 0 is the oldest.
        fs::last_write_time(dir / key, now - std::chrono::minutes(100 - i));
    }
    // A folder named tmp, older than every key, and a 63-character name together show that only
    // 64-character hex names are candidates for removal.
    fs::create_directories(dir / "tmp");
    fs::last_write_time(dir / "tmp", now - std::chrono::hours(100));
    fs::create_directories(dir / std::string(63, 'a'));
    prune(dir.path(), CACHE_KEEP);
    int count = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) count += e.path().filename().string().size() == 64;
    // Of the 49 keys, only the oldest is removed, leaving 48.
    EXPECT_EQ(count, 48);
    EXPECT_FALSE(fs::exists(dir / (std::string(63, 'a') + "0")));  // the oldest
    EXPECT_TRUE(fs::exists(dir / "tmp"));
    EXPECT_TRUE(fs::exists(dir / std::string(63, 'a')));
    // A missing cache folder is not an error.
    prune(dir / "missing", CACHE_KEEP);
}

}  // namespace
}  // namespace tessel::quicklook
