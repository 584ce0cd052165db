#pragma once
// Runs an outside program within a time limit. The program gets a process group
// of its own, so that stopping it at the limit also stops every helper it
// started (an office suite runs a second process behind its launcher).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tessel::process {

struct Outcome {
    // Ended at the limit or at the stall limit.
    bool timed_out = false;
    // Ended at the stall limit (timed_out is set too).
    bool stalled = false;
    // The exit status when the program ended by itself; none when a signal ended it.
    std::optional<int> exit_status;
    // Standard error, when it was asked for (at most the first 64 KiB).
    std::string error_output;
};

struct Options {
    std::chrono::milliseconds limit{20000};
    std::chrono::milliseconds poll{25};
    bool capture_error = false;
    // Extra environment entries ("NAME=value") on top of the process's own.
    std::vector<std::string> env;
    // A process group of its own, stopped whole at the limit and at its end.
    // False for a program that hands work to one that must outlive it (the
    // desktop's opener starting a document's application): then only the
    // program itself is stopped at the limit.
    bool own_group = true;
    // With a group of its own: the run also ends once the whole group has had
    // less than a hundredth of one processor over the last `stall_limit`. A
    // program slowed down by a busy machine still gets processor time; one
    // waiting for something that never comes does not. `limit` still bounds
    // a program that keeps the processor busy without end.
    std::optional<std::chrono::milliseconds> stall_limit;
};

// Processor time used so far by every process of the group and by the
// children they reaped, in milliseconds; read from /proc.
std::uint64_t group_cpu_ms(int process_group);

// Starts the program (found on PATH when the name has no "/") with its standard
// input and output on /dev/null and asks every `poll` whether it has ended; at
// the limit the whole group is killed and reaped, and the outcome says so. An
// error is the system's reason when the program could not be started or waited on.
Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& options);

// Starts the program as run() does (no time limit, in our own process group)
// and returns once it has started; it is reaped off the caller's thread. For a
// program that only hands something on and returns. An error is the system's
// reason when it could not be started.
Result<void> launch(const std::string& program, const std::vector<std::string>& args);

// The file that run() would start for the program (a name without "/" is
// looked up on PATH), when it is there and may be run; else the system's reason.
Result<std::filesystem::path> find_program(const std::string& program);

}  // namespace tessel::process
