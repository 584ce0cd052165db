// "vault_reveal" against recording programs written at test time and the fake file manager.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "platform/fake/file_manager_fake.hpp"
#include "reveal/reveal.hpp"

namespace fs = std::filesystem;
using namespace tessel;
using namespace std::chrono_literals;

namespace {

// Each test gets its own temporary tree named with the process id and test name. It holds a notes
// root "Tessel" with a subfolder, files with upper-case, zip, hidden and missing extensions, and a
// symlink. It also holds three shell scripts standing in for the opener program. Log records are
// captured for the message checks.
class Reveal : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::temp_directory_path() / ("tessel-reveal-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run of the same test before building the tree.
        fs::remove_all(base);
        root = base / "Tessel";
        fs::create_directories(root / "Week 1");
        fs::create_directories(base / "bin");
        for (const char* f : {"notes.md", "Week 1/notes.md", "Week 1/slides.PPTX", "archive.zip", ".notes", "noext"}) {
            std::ofstream(root / f) << "x";
        }
        // A relative link to a file in the same folder, used to check that symlinks are refused.
        fs::create_symlink("notes.md", root / "link.md");
        // confine_rel answers with paths below the canonical root, so expectations are built from
        // it.
        canonical_root = fs::canonical(root);
        record = base / "args.txt";
        // recorder writes each argument on its own line to args.txt and exits 0, and failing exits
        // 3. hanging writes its pid and then execs sleep, so the recorded pid is the very process
        // that must be killed.
        recorder = script("recorder", "printf '%s\\n' \"$@\" > '" + record.string() + "'\nexit 0\n");
        failing = script("failing", "exit 3\n");
        hanging = script("hanging", "echo $$ > '" + (base / "pid").string() + "'\nexec sleep 30\n");
        // Records are appended and copied only under m_mutex.
        log::set_sink([this](const log::Record& r) {
            std::lock_guard lock(m_mutex);
            records.push_back(r);
        });
    }
    void TearDown() override {
        log::set_sink({});
        fs::remove_all(base);
    }

    // Owner read, write and execute are needed so the script can be run directly through its
    // shebang line.
    std::string script(const std::string& name, const std::string& body) {
        auto path = base / "bin" / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    // An absent file gives an empty list, matching the tests that expect nothing to have run.
    std::vector<std::string> recorded() const {
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // A null file manager means reveal falls back to running the program.
    reveal::Tools tools(const std::string& program, std::shared_ptr<platform::FileManager> fm = nullptr) const {
        return reveal::Tools{program, std::move(fm), reveal::LIMIT};
    }
    std::vector<log::Record> logged() {
        std::lock_guard lock(m_mutex);
        return records;
    }

    fs::path base, root, canonical_root, record;
    std::string recorder, failing, hanging;
    std::mutex m_mutex;
    std::vector<log::Record> records;
};

}  // namespace

// The word must match exactly, so a different case, an empty word or any surrounding space is
// refused. The word is checked before the path, so even "../x" and "" give UNKNOWN_ACTION.
TEST_F(Reveal, ActionWordComesFirst) {
    for (const char* word : {"Open", "REVEAL", "", " open", "show", "open "}) {
        SCOPED_TRACE(word);
        for (const char* rel : {"notes.md", "../x", ""}) {
            auto got = reveal::vault_reveal_in(rel, word, root, tools(recorder));
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, reveal::UNKNOWN_ACTION);
        }
    }
    // Not even the notes folder is looked at.
    auto got = reveal::vault_reveal_in("notes.md", "Open", std::nullopt, tools(recorder));
    EXPECT_EQ(got.error().message, reveal::UNKNOWN_ACTION);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(logged().empty());
}

// Both known actions refuse when there is no notes folder, and nothing is run.
TEST_F(Reveal, NoNotesFolder) {
    for (const char* word : {"open", "reveal"}) {
        auto got = reveal::vault_reveal_in("notes.md", word, std::nullopt, tools(recorder));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, reveal::NOT_IN_NOTES);
    }
    EXPECT_FALSE(fs::exists(record));
}

// Opening needs a regular file with an accepted extension, and the upper-case PPTX passes.
// Revealing accepts any regular file under the root.
TEST_F(Reveal, ConfineRelTable) {
    struct Case {
        std::string rel;
        bool open;
        std::string expect;  // path below the canonical root, or the refusal text
        bool ok;
    };
    // A "." inside the path is accepted, but a leading "./", any "..", an absolute path, an
    // embedded NUL, a directory, a symlink or a missing file is refused. A directory is
    // NOT_IN_NOTES for reveal but NOT_OPENABLE for open.
    const std::vector<Case> cases = {
        {"notes.md", true, "notes.md", true},
        {"Week 1/./notes.md", false, "Week 1/notes.md", true},
        {"Week 1/slides.PPTX", true, "Week 1/slides.PPTX", true},
        {"archive.zip", false, "archive.zip", true},
        {"archive.zip", true, reveal::NOT_OPENABLE, false},
        {".notes", true, reveal::NOT_OPENABLE, false},
        {".notes", false, ".notes", true},
        {"noext", true, reveal::NOT_OPENABLE, false},
        {std::string("bad.\xff\xfe"), true, reveal::NOT_OPENABLE, false},
        {"", false, reveal::NOT_IN_NOTES, false},
        {std::string("notes.md\0x", 10), false, reveal::NOT_IN_NOTES, false},
        {"./notes.md", false, reveal::NOT_IN_NOTES, false},
        {(root / "notes.md").string(), false, reveal::NOT_IN_NOTES, false},
        {"Week 1/../notes.md", false, reveal::NOT_IN_NOTES, false},
        {"../Tessel/archive.zip", true, reveal::NOT_IN_NOTES, false},  // path before extension
        {"Week 1", false, reveal::NOT_IN_NOTES, false},
        {"Week 1", true, reveal::NOT_OPENABLE, false},
        {"link.md", false, reveal::NOT_IN_NOTES, false},
        {"link.md", true, reveal::NOT_IN_NOTES, false},
        {"missing.md", true, reveal::NOT_IN_NOTES, false},
    };
    // The trace names the path and the action, so a failing row can be found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel + (c.open ? " open" : " reveal"));
        auto got = reveal::confine_rel(c.rel, c.open, {root});
        if (c.ok) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, canonical_root / c.expect);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, c.expect);
        }
    }
    // An empty list of roots admits nothing.
    EXPECT_EQ(reveal::confine_rel("notes.md", false, {}).error().message, reveal::NOT_IN_NOTES);
}

// Open passes the file itself as the only argument. Each success logs one info record from the
// "reveal" module.
TEST_F(Reveal, ProgramReceivesExactArguments) {
    ASSERT_TRUE(reveal::vault_reveal_in("Week 1/notes.md", "open", root, tools(recorder)));
    EXPECT_EQ(recorded(), std::vector<std::string>{(canonical_root / "Week 1/notes.md").string()});

    // Without a file manager, reveal opens the containing folder.
    fs::remove(record);
    ASSERT_TRUE(reveal::vault_reveal_in("Week 1/notes.md", "reveal", root, tools(recorder)));
    EXPECT_EQ(recorded(), std::vector<std::string>{(canonical_root / "Week 1").string()});

    auto log = logged();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].message, "vault_reveal: Open done");
    EXPECT_EQ(log[1].message, "vault_reveal: Reveal done");
    EXPECT_EQ(log[0].module, "reveal");
    EXPECT_EQ(log[0].level, log::Level::info);
}

// When the file manager shows the file, the program is not run. When it is unavailable, the
// program gets the containing folder, which is the root for a top-level file. A timed-out file
// manager reports TOOL_TIMED_OUT even though the fallback program given would fail. The request
// count stays at three after the open.
TEST_F(Reveal, FileManagerFirstThenFolder) {
    auto fm = std::make_shared<platform::fake::FileManager>(platform::ShowOutcome::shown);
    ASSERT_TRUE(reveal::vault_reveal_in("archive.zip", "reveal", root, tools(recorder, fm)));
    ASSERT_EQ(fm->requests().size(), 1u);
    EXPECT_EQ(fm->requests()[0], std::vector<std::string>{(canonical_root / "archive.zip").string()});
    EXPECT_FALSE(fs::exists(record));

    fm->answer(platform::ShowOutcome::unavailable);
    ASSERT_TRUE(reveal::vault_reveal_in("archive.zip", "reveal", root, tools(recorder, fm)));
    EXPECT_EQ(recorded(), std::vector<std::string>{canonical_root.string()});

    fm->answer(platform::ShowOutcome::timed_out);
    auto late = reveal::vault_reveal_in("archive.zip", "reveal", root, tools(failing, fm));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, reveal::TOOL_TIMED_OUT);

    // Opening never asks the file manager.
    fm->answer(platform::ShowOutcome::shown);
    ASSERT_TRUE(reveal::vault_reveal_in("notes.md", "open", root, tools(recorder, fm)));
    EXPECT_EQ(fm->requests().size(), 3u);
}

// A non-zero exit gives TOOL_FAILED. A missing program gives a message with the system's error
// text in parentheses, while the log line leaves that text out.
TEST_F(Reveal, ProgramFailures) {
    auto failed = reveal::vault_reveal_in("notes.md", "open", root, tools(failing));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, reveal::TOOL_FAILED);

    auto missing = reveal::vault_reveal_in("notes.md", "open", root, tools((base / "bin" / "nothing").string()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "This computer has no app that opens that file (No such file or directory)");

    auto log = logged();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].message, "vault_reveal: Open failed: This computer has no app that opens that file");
}

// The 300 ms limit is far below the script's 30-second sleep, and the pid read back is that of the
// sleeping process.
TEST_F(Reveal, HungProgramIsKilledAtTheLimit) {
    auto t = tools(hanging);
    t.limit = 300ms;
    auto got = reveal::vault_reveal_in("notes.md", "open", root, t);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, reveal::TOOL_TIMED_OUT);
    pid_t pid = 0;
    std::ifstream(base / "pid") >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1);  // reaped: nothing left running
    EXPECT_EQ(errno, ESRCH);
}

// Writing to both output streams does not fail the run. Ending through a signal counts as failure,
// just as a non-zero exit does.
TEST_F(Reveal, RunCheckedStatusesAndStreams) {
    auto quiet = script("noisy", "echo out; echo err >&2; read line; exit 0\n");
    EXPECT_TRUE(reveal::run_checked(quiet, {}, 5s));  // stdin is /dev/null, so read ends at once
    auto signalled = script("signalled", "kill -TERM $$\n");
    EXPECT_EQ(reveal::run_checked(signalled, {}, 5s).error().message, reveal::TOOL_FAILED);
    EXPECT_EQ(reveal::run_checked(failing, {}, 5s).error().message, reveal::TOOL_FAILED);
}
