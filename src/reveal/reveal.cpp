#include "reveal/reveal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "office/confine.hpp"
#include "settings/settings.hpp"

extern char** environ;

namespace tessel::reveal {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 16> OPENABLE = {
    "pdf", "doc", "docx", "pages",  // documents
    "xls", "xlsx", "csv", "numbers",  // sheets
    "ppt", "pptx", "key",  // decks
    "png", "jpg", "jpeg",  // pictures
    "md", "txt",  // text
};

std::mutex g_mutex;
std::shared_ptr<platform::FileManager> g_file_manager;

bool valid_utf8(std::string_view s) {
    constexpr std::uint32_t MIN[] = {0, 0x80, 0x800, 0x10000};
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = c;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < MIN[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string ascii_lower(std::string s) {
    for (auto& ch : s) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return s;
}

std::string with_reason(const std::string& sentence, const std::string& reason) {
    return sentence + " (" + reason + ")";
}

}  // namespace

Result<Action> parse_action(std::string_view word) {
    if (word == "open") return Action::Open;
    if (word == "reveal") return Action::Reveal;
    return fail(UNKNOWN_ACTION);
}

std::string_view action_name(Action action) { return action == Action::Open ? "Open" : "Reveal"; }

Result<fs::path> confine_rel(std::string_view rel, bool open, const std::vector<fs::path>& roots) {
    if (rel.empty() || rel.find('\0') != std::string_view::npos) return fail(NOT_IN_NOTES);
    const fs::path relative{std::string(rel)};
    if (relative.has_root_path()) return fail(NOT_IN_NOTES);
    bool first = true;
    for (const auto& part : relative) {
        if (part == ".." || (first && part == ".")) return fail(NOT_IN_NOTES);
        first = false;
    }
    if (open) {
        const auto ext = relative.filename().extension().string();
        const auto bare = ext.empty() ? std::string() : ext.substr(1);
        if (bare.empty() || !valid_utf8(bare) ||
            std::find(OPENABLE.begin(), OPENABLE.end(), ascii_lower(bare)) == OPENABLE.end()) {
            return fail(NOT_OPENABLE);
        }
    }
    if (roots.empty()) return fail(NOT_IN_NOTES);
    auto confined = office::confine_existing_file(roots.front() / relative, roots);
    if (!confined) return fail(NOT_IN_NOTES);
    return confined;
}

std::vector<std::string> open_args(Action action, const fs::path& path) {
    if (action == Action::Open) return {path.string()};
    return {path.parent_path().string()};
}

Result<void> run_checked(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(with_reason(TOOL_FAILED, std::strerror(rc)));

    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            return fail(TOOL_FAILED);
        }
        if (done < 0) {
            if (errno == EINTR) continue;
            return fail(with_reason(TOOL_FAILED, std::strerror(errno)));
        }
        if (std::chrono::steady_clock::now() - started >= limit) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return fail(TOOL_TIMED_OUT);
        }
        std::this_thread::sleep_for(POLL);
    }
}

void set_file_manager(std::shared_ptr<platform::FileManager> manager) {
    std::lock_guard lock(g_mutex);
    g_file_manager = std::move(manager);
}

Tools installed_tools() {
    Tools tools;
    const char* custom = std::getenv("TESSEL_OPENER");
    tools.opener = custom != nullptr && *custom != '\0' ? custom : "xdg-open";
    std::lock_guard lock(g_mutex);
    tools.file_manager = g_file_manager;
    return tools;
}

Result<void> show(Action action, const fs::path& path, const Tools& tools) {
    auto limit = tools.limit;
    if (action == Action::Reveal && tools.file_manager) {
        const auto started = std::chrono::steady_clock::now();
        switch (tools.file_manager->show_items({path.string()}, limit)) {
            case platform::ShowOutcome::shown:
                return {};
            case platform::ShowOutcome::timed_out:
                return fail(TOOL_TIMED_OUT);
            case platform::ShowOutcome::unavailable:
                break;
        }
        // The fallback shares the one limit with the file manager's attempt.
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (spent >= limit) return fail(TOOL_TIMED_OUT);
        limit -= spent;
    }
    return run_checked(tools.opener, open_args(action, path), limit);
}

Result<Json> vault_reveal_in(std::string_view rel, std::string_view action_word,
                             const std::optional<fs::path>& root, const Tools& tools) {
    auto action = parse_action(action_word);
    if (!action) return std::unexpected(action.error());
    if (!root) return fail(NOT_IN_NOTES);
    auto path = confine_rel(rel, *action == Action::Open, {*root});
    if (!path) return std::unexpected(path.error());

    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto outcome = promise->get_future();
    Result<void> result;
    try {
        runtime::global().spawn_blocking([promise, act = *action, file = *path, tools] {
            try {
                promise->set_value(show(act, file, tools));
            } catch (const std::exception& e) {
                promise->set_value(fail(with_reason(TOOL_FAILED, e.what())));
            }
        });
        result = outcome.get();
    } catch (const std::exception& e) {
        // The blocking task never ran to its end (the pool is gone or refused it).
        result = fail(with_reason(TOOL_FAILED, e.what()));
    }

    const std::string name(action_name(*action));
    if (result) {
        log::info("reveal", "vault_reveal: " + name + " done");
        return Json(nullptr);
    }
    log::info("reveal", "vault_reveal: " + name + " failed: " + result.error().message);
    return std::unexpected(result.error());
}

Result<Json> vault_reveal(const std::string& rel, const std::string& action) {
    return vault_reveal_in(rel, action, settings::vault_root(), installed_tools());
}

}  // namespace tessel::reveal
