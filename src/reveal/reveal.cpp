/*
 * Carries out the vault_reveal command. It parses the action word and confines the relative name
 * below the notes folder, then on the runtime's blocking pool either asks the file manager to
 * select the file or runs the opener program. The file manager is a process-wide pointer set under
 * a mutex, and installed_tools copies it with the opener name into a Tools value that travels with
 * the call. Open also requires an extension from a fixed list, and the command answers null on
 * success.
 */
#include "reveal/reveal.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "core/ascii.hpp"
#include "core/blocking.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "settings/settings.hpp"

namespace tessel::reveal {
namespace fs = std::filesystem;
namespace {

// Compared against the lowercased extension, so "PDF" and "pdf" both pass.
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
    // The smallest code point each sequence length may encode. Anything below it is an overlong
    // form.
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
        // The sequence must end inside the string: for C3 A9 at i = 0, extra 1 needs a size of at
        // least 2.
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // C3 A9 decodes to 0xE9, which is at least 0x80, so it passes. C0 80 gives 0 and fails.
        // Surrogates and values past 0x10FFFF fail too.
        if (cp < MIN[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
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
    auto named = confine::relative_name(rel);
    if (!named) return std::unexpected(named.error());
    const fs::path& relative = *named;
    if (open) {
        const auto ext = relative.filename().extension().string();
        // The leading dot is dropped, so "Notes.docx" gives "docx". A name with no extension, or
        // one like "Notes." whose extension is only ".", leaves bare empty and is not openable.
        const auto bare = ext.empty() ? std::string() : ext.substr(1);
        if (bare.empty() || !valid_utf8(bare) ||
            std::find(OPENABLE.begin(), OPENABLE.end(), ascii::lower(bare)) == OPENABLE.end()) {
            return fail(NOT_OPENABLE);
        }
    }
    if (roots.empty()) return fail(NOT_IN_NOTES);
    // The path is built on the first root only, but confinement checks it against all roots. Every
    // failure reads as NOT_IN_NOTES.
    auto confined = confine::existing_file(roots.front() / relative, roots);
    if (!confined) return fail(NOT_IN_NOTES);
    return confined;
}

std::vector<std::string> open_args(Action action, const fs::path& path) {
    if (action == Action::Open) return {path.string()};
    // The folder is opened, not the file selected.
    return {path.parent_path().string()};
}

Result<void> run_checked(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
    process::Options options;
    options.limit = limit;
    options.poll = POLL;
    // The opener hands the file to an application that stays open after it.
    options.own_group = false;
    auto outcome = process::run(program, args, options);
    // Only a failure to start the program carries a reason. A non-zero exit gives the bare
    // TOOL_FAILED.
    if (!outcome) return fail(with_reason(TOOL_FAILED, outcome.error().message));
    if (outcome->timed_out) return fail(TOOL_TIMED_OUT);
    if (outcome->exit_status != 0) return fail(TOOL_FAILED);
    return {};
}

void set_file_manager(std::shared_ptr<platform::FileManager> manager) {
    std::lock_guard lock(g_mutex);
    g_file_manager = std::move(manager);
}

Tools installed_tools() {
    Tools tools;
    const char* custom = std::getenv("TESSEL_OPENER");
    // An unset or empty TESSEL_OPENER falls back to xdg-open, and the variable is read on every
    // call.
    tools.opener = custom != nullptr && *custom != '\0' ? custom : "xdg-open";
    std::lock_guard lock(g_mutex);
    tools.file_manager = g_file_manager;
    return tools;
}

Result<void> show(Action action, const fs::path& path, const Tools& tools) {
    auto limit = tools.limit;
    // The file manager is tried only for Reveal, and Open always goes straight to the opener.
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
        // With a 10000 ms limit and 3000 ms spent before the manager reported unavailable, the
        // opener gets 7000 ms.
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

    // The lambda copies the action, path and tools so they outlive this frame. An exception thrown
    // there becomes TOOL_FAILED with its message.
    Result<void> result = runtime::run_blocking(
        [act = *action, file = *path, tools] { return show(act, file, tools); },
        {.thrown = [](const std::string& what) { return Error{with_reason(TOOL_FAILED, what)}; }});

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
