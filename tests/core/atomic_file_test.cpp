#include "core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tessel;

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporary) {
    fs::path dir = fs::temp_directory_path() / ("tessel-atomic-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path target = dir / "state.json";
    ASSERT_TRUE(atomic_file::write(target, "{\"a\":1}"));
    ASSERT_TRUE(atomic_file::write(target, "{}"));
    std::ifstream in(target);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "{}");
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);
    fs::remove_all(dir);
}

TEST(AtomicFile, MissingFolderIsAnErrorSentence) {
    auto r = atomic_file::write("/nonexistent-tessel-dir/x.json", "{}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("Could not write x.json"), std::string::npos);
}

// A process that has ended, so its id names no running process (for the
// moment: ids are given out again only after the whole range is used).
static long ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(AtomicFile, StaleTemporariesOfEndedProcessesGoAndNothingElse) {
    const fs::path dir = fs::temp_directory_path() / ("tessel-stale-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "plugins/fs");
    const std::string dead = std::to_string(ended_process());
    const std::string self = std::to_string(::getpid());
    auto touch = [&](const std::string& rel) { std::ofstream(dir / rel) << "half"; };
    const std::vector<std::string> gone = {"rel.json.tmp-" + dead + "-13", "plugins/fs/scope.json.tmp-" + dead + "-0"};
    const std::vector<std::string> kept = {
        "rel.json",
        "rel.json.tmp-" + self + "-2",  // this process is still writing it
        "notes.tmp-" + dead,
        "rel.json.tmp-" + dead + "-13.bak",
        ".tmp-" + dead + "-1",
        "rel.json.tmp-" + dead + "-x",
        "rel.json.tmp--1",
        "rel.json.tmp-99999999999999999999-1",
    };
    for (const auto& rel : gone) touch(rel);
    for (const auto& rel : kept) touch(rel);
    // Not regular files: left alone.
    fs::create_directory(dir / ("folder.tmp-" + dead + "-1"));
    const fs::path outside = dir.string() + "-outside";
    std::ofstream(outside) << "the student's";
    fs::create_symlink(outside, dir / ("link.tmp-" + dead + "-1"));

    EXPECT_EQ(atomic_file::remove_stale(dir), gone.size());
    for (const auto& rel : gone) EXPECT_FALSE(fs::exists(dir / rel)) << rel;
    for (const auto& rel : kept) EXPECT_TRUE(fs::exists(dir / rel)) << rel;
    EXPECT_TRUE(fs::is_directory(dir / ("folder.tmp-" + dead + "-1")));
    EXPECT_TRUE(fs::is_symlink(dir / ("link.tmp-" + dead + "-1")));
    EXPECT_TRUE(fs::exists(outside));
    // A second pass finds nothing more; a missing folder is no error.
    EXPECT_EQ(atomic_file::remove_stale(dir), 0u);
    EXPECT_EQ(atomic_file::remove_stale(dir / "missing"), 0u);
    fs::remove_all(dir);
    fs::remove(outside);
}

// A process that is ours (this program) and alive keeps its file; an id that
// now belongs to another program, or to a process started after the file was
// written, does not: the id was given out again. Nor does one that has ended
// and not been collected by its parent yet.
TEST(AtomicFile, ALiveIdKeepsItsFileOnlyWhileItIsOursAndOlder) {
    const fs::path dir = fs::temp_directory_path() / ("tessel-reused-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t same = ::fork();
    if (same == 0) {
        ::close(ready[1]);
        char c;
        (void)::read(ready[0], &c, 1);  // until the test closes its end
        ::_exit(0);
    }
    ::close(ready[0]);
    const pid_t other = ::fork();
    if (other == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The exec has happened once the process runs the other program.
    auto runs_sleep = [&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(other) + "/exe", ec).filename() == "sleep";
    };
    for (int i = 0; i < 500 && !runs_sleep(); ++i) ::usleep(10'000);
    ASSERT_TRUE(runs_sleep());
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    // Waited for without collecting it: it stays an ended process under its id.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);
    auto touch = [&](const std::string& name) {
        std::ofstream(dir / name) << "half";
        return dir / name;
    };
    const fs::path ours = touch("note.md.tmp-" + std::to_string(same) + "-0");
    const fs::path theirs = touch("note.md.tmp-" + std::to_string(other) + "-0");
    const fs::path before_start = touch("old.md.tmp-" + std::to_string(same) + "-1");
    const fs::path uncollected = touch("gone.md.tmp-" + std::to_string(ended) + "-0");
    const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, before_start.c_str(), long_ago, 0), 0);

    EXPECT_EQ(atomic_file::remove_stale(dir), 3u);
    EXPECT_TRUE(fs::exists(ours));
    EXPECT_FALSE(fs::exists(theirs));
    EXPECT_FALSE(fs::exists(before_start));
    EXPECT_FALSE(fs::exists(uncollected));
    ::waitpid(ended, nullptr, 0);

    ::close(ready[1]);
    ::kill(other, SIGKILL);
    ::waitpid(same, nullptr, 0);
    ::waitpid(other, nullptr, 0);
    fs::remove_all(dir);
}

TEST(AtomicFile, ASaveKilledHalfwayLeavesATemporaryTheNextStartRemoves) {
    const fs::path dir = fs::temp_directory_path() / ("tessel-killed-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path target = dir / "rel.json";
    ASSERT_TRUE(atomic_file::write(target, "{\"kept\":true}"));
    const pid_t child = ::fork();
    if (child == 0) {
        // The kernel stops the writer a little way into the save, as a kill would.
        rlimit none{0, 0}, small{65536, 65536};
        ::setrlimit(RLIMIT_CORE, &none);
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)atomic_file::write(target, std::string(12 * 1024 * 1024, 'x'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(atomic_file::temporary_owner(left[1]), child);

    EXPECT_EQ(atomic_file::remove_stale(dir), 1u);
    left.clear();
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"rel.json"});
    std::ifstream in(target);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "{\"kept\":true}");
    fs::remove_all(dir);
}

TEST(AtomicFile, TemporaryOwnerReadsOnlyItsOwnNameForm) {
    EXPECT_EQ(atomic_file::temporary_owner("rel.json.tmp-4242-13"), 4242);
    EXPECT_EQ(atomic_file::temporary_owner("a.tmp-b.tmp-7-0"), 7);
    EXPECT_EQ(atomic_file::temporary_owner("rel.json"), std::nullopt);
    EXPECT_EQ(atomic_file::temporary_owner("rel.json.tmp-0-1"), std::nullopt);
    EXPECT_EQ(atomic_file::temporary_owner("rel.json.tmp-12-"), std::nullopt);
}
