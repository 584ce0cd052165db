#include "core/offline.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "core/log.hpp"
#include "core/process.hpp"

namespace tessel::offline {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view MODULE = "offline";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

Command wrapped(const Wrapper& wrapper, const Command& command) {
    Command out;
    out.program = wrapper.program;
    out.args = wrapper.lead;
    out.args.push_back(command.program);
    out.args.insert(out.args.end(), command.args.begin(), command.args.end());
    return out;
}

// Runs a listing of the network devices through the wrapper: it passes when
// the listing was read and names nothing but the loopback. A wrapper that
// starts but leaves the network in place fails here rather than later.
bool cuts_network(const Wrapper& wrapper) {
    const Command probe = wrapped(wrapper, {"/bin/sh", {"-c", "exec cat /proc/self/net/dev >&2"}});
    process::Options options;
    options.limit = 20s;
    options.capture_error = true;
    auto ran = process::run(probe.program, probe.args, options);
    if (!ran || ran->timed_out || ran->exit_status != 0) return false;
    const auto names = interfaces(ran->error_output);
    if (names.empty()) return false;
    for (const auto& name : names)
        if (name != "lo") return false;
    return true;
}

std::mutex g_mutex;
std::optional<Wrapper> g_chosen;

}  // namespace

std::vector<std::string> interfaces(std::string_view listing) {
    std::vector<std::string> names;
    while (!listing.empty()) {
        const auto end = listing.find('\n');
        const std::string_view line = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        // The two heading lines hold no colon; every device line does.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        names.emplace_back(trim(line.substr(0, colon)));
    }
    return names;
}

bool network_cut_off() {
    std::ifstream in("/proc/self/net/dev", std::ios::binary);
    if (!in) return false;
    const std::string listing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto names = interfaces(listing);
    if (names.empty()) return false;
    for (const auto& name : names)
        if (name != "lo") return false;
    return true;
}

std::vector<Wrapper> wrappers() {
    const char* custom = std::getenv("TESSEL_BWRAP");
    const std::string bwrap = custom != nullptr && *custom != '\0' ? custom : "bwrap";
    return {
        // The whole file system as it is; only the network is new and empty.
        // The sandbox ends with Tessel, and stays in Tessel's process group so
        // that a time limit stops everything inside it.
        {bwrap, {"--unshare-net", "--die-with-parent", "--dev-bind", "/", "/", "--"}},
        {"unshare", {"--net", "--map-root-user", "--"}},
    };
}

Result<Command> isolate(const Command& command, const std::vector<Wrapper>& candidates) {
    for (const auto& wrapper : candidates)
        if (cuts_network(wrapper)) return wrapped(wrapper, command);
    return fail(NO_ISOLATION);
}

Result<Command> isolate(const Command& command) {
    std::lock_guard lock(g_mutex);
    if (g_chosen) return wrapped(*g_chosen, command);
    for (const auto& wrapper : wrappers()) {
        if (!cuts_network(wrapper)) continue;
        log::info(MODULE, "documents open without network through " + wrapper.program);
        g_chosen = wrapper;
        return wrapped(wrapper, command);
    }
    log::warn(MODULE, "neither bubblewrap nor unshare could cut a program off the network");
    return fail(NO_ISOLATION);
}

}  // namespace tessel::offline
