// The one process runner, with small shell scripts as the programs.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace process = tessel::process;

namespace {

// One row of the outcome table: the script given to /bin/sh -c, the time limit, and the expected
// timed_out flag and exit status. exit_status is nullopt where a signal or the limit ends the run,
// since then no normal status exists.
struct RunCase {
    const char* name;
    std::string script;
    std::chrono::milliseconds limit;
    bool timed_out;
    std::optional<int> exit_status;
};

// Whether a process with this id still runs (a zombie counts as ended).
bool running(pid_t pid) {
    // Signal 0 delivers nothing and only checks that the id exists and may be signalled, so a
    // failure means the process is gone.
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter sits one space after the last ')', so the search runs from the end and a
    // ')' inside the command name cannot move it. For "123 (sleep) S ..." close is 10 and the
    // letter is at 12.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Runs a script that leaves a sleeping helper behind and says its id.
pid_t helper_left_by(const fs::path& dir, bool own_group) {
    // Different file names let both calls share one folder without overwriting each other's id.
    const fs::path pid_file = dir / (own_group ? "own" : "shared");
    process::Options o;
    o.limit = 5s;
    o.own_group = own_group;
    // $! is the id of the backgrounded sleep. The shell exits at once and leaves the sleep behind,
    // inside or outside the runner's group according to own_group.
    auto ran = process::run("/bin/sh", {"-c", "sleep 30 & echo $! > '" + pid_file.string() + "'"}, o);
    EXPECT_TRUE(ran && !ran->timed_out && ran->exit_status == 0);
    pid_t pid = 0;
    // If the file was never written, pid stays 0, which the caller's ASSERT_GT rejects.
    std::ifstream(pid_file) >> pid;
    return pid;
}

}  // namespace

TEST(Process, OutcomeTable) {
    const std::vector<RunCase> cases = {
        {"ends well", "exit 0", 5s, false, 0},
        {"ends with a status", "exit 3", 5s, false, 3},
        {"ended by a signal", "kill -9 $$", 5s, false, std::nullopt},
        {"past the limit", "sleep 30", 200ms, true, std::nullopt},
        {"reads nothing from its input", "read line; exit 0", 5s, false, 0},
    };
    // The "reads nothing from its input" row passes only if read meets the end of its input at
    // once. A read that waited would run into the 5-second limit and set timed_out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        process::Options o;
        o.limit = c.limit;
        const auto started = std::chrono::steady_clock::now();
        auto ran = process::run("/bin/sh", {"-c", c.script}, o);
        ASSERT_TRUE(ran) << ran.error().message;
        EXPECT_EQ(ran->timed_out, c.timed_out);
        EXPECT_EQ(ran->exit_status, c.exit_status);
        // Each case must end well inside 10 seconds, so the 30-second sleep can only have been
        // ended by the 200 ms limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
}

TEST(Process, MissingProgramIsAnError) {
    auto ran = process::run("/nonexistent/tessel-no-such-program", {}, {});
    ASSERT_FALSE(ran);
    EXPECT_FALSE(ran.error().message.empty());
    // launch must refuse a missing program too, not only run.
    EXPECT_FALSE(process::launch("/nonexistent/tessel-no-such-program", {}));
}

TEST(Process, ErrorOutputIsCapturedAndCapped) {
    process::Options o;
    o.capture_error = true;
    auto ran = process::run("/bin/sh", {"-c", "echo 'no such file' >&2; head -c 200000 /dev/zero >&2"}, o);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_TRUE(ran->error_output.starts_with("no such file\n"));
    // The 13 bytes of the first line plus 200000 zeros exceed the cap, so the capture is cut to
    // exactly 65536 bytes but still begins with the message.
    EXPECT_EQ(ran->error_output.size(), 64u * 1024u);
}

TEST(Process, ExtraEnvironmentReplacesTheInherited) {
    ::setenv("TESSEL_PROCESS_TEST", "old", 1);
    process::Options o;
    o.env = {"TESSEL_PROCESS_TEST=new"};
    // test exits 0 only when the variable reads "new", so status 0 shows the entry in o.env won
    // over the inherited "old".
    auto ran = process::run("/bin/sh", {"-c", "test \"$TESSEL_PROCESS_TEST\" = new"}, o);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_status, 0);
}

// A program in a group of its own takes its helpers with it; one that hands
// work on (an opener) leaves them running.
TEST(Process, HelpersFollowTheGroupChoice) {
    const fs::path dir = fs::temp_directory_path() / ("tessel-process-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const pid_t own = helper_left_by(dir, true);
    const pid_t shared = helper_left_by(dir, false);
    ASSERT_GT(own, 0);
    ASSERT_GT(shared, 0);
    // Waits up to about a second (100 × 10 ms) for the own-group helper to disappear, since it
    // need not be gone the instant run returns.
    for (int i = 0; i < 100 && running(own); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(own));
    EXPECT_TRUE(running(shared));
    ::kill(shared, SIGKILL);
    fs::remove_all(dir);
}

TEST(Process, LaunchReturnsWhileTheProgramRuns) {
    const fs::path mark = fs::temp_directory_path() / ("tessel-launch-" + std::to_string(::getpid()));
    fs::remove(mark);
    ASSERT_TRUE(process::launch("/bin/sh", {"-c", "sleep 1; touch '" + mark.string() + "'"}));
    // The script sleeps a second before creating the mark, so the mark cannot exist yet if launch
    // returned without waiting.
    EXPECT_FALSE(fs::exists(mark));  // not waited for
    // Allows up to about five seconds (500 × 10 ms) for the launched program to finish on its own.
    for (int i = 0; i < 500 && !fs::exists(mark); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(mark));
    fs::remove(mark);
}

TEST(Process, AStalledGroupEndsAtItsStallLimitAndABusyOneRunsOn) {
    struct Case {
        const char* what;
        const char* script;
        bool stalled;
    };
    // A helper in the group does the work in one case: its time counts too.
    const Case cases[] = {
        {"waiting", "exec sleep 600", true},
        {"waiting helper", "sleep 600 & wait", true},
        {"busy", "end=$(( $(date +%s) + 3 )); while [ \"$(date +%s)\" -lt \"$end\" ]; do :; done", false},
        {"busy helper", "sh -c 'end=$(( $(date +%s) + 3 )); while [ \"$(date +%s)\" -lt \"$end\" ]; do :; done' & wait", false},
    };
    for (const auto& c : cases) {
        process::Options options;
        options.limit = 600s;  // far beyond the test: only the stall limit can end a run
        options.stall_limit = 1s;
        // In the stalled cases nothing in the group uses processor time, so the 1-second stall
        // limit ends the run. The busy cases spin for about three seconds, longer than the stall
        // limit, and must still finish with status 0.
        auto outcome = process::run("/bin/sh", {"-c", c.script}, options);
        ASSERT_TRUE(outcome.has_value()) << c.what;
        EXPECT_EQ(outcome->stalled, c.stalled) << c.what;
        // A stall also counts as a timeout, so both flags agree with c.stalled.
        EXPECT_EQ(outcome->timed_out, c.stalled) << c.what;
        if (!c.stalled) {
            EXPECT_EQ(outcome->exit_status, 0) << c.what;
        }
    }
}
