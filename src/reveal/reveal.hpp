#pragma once
// "vault_reveal": shows one notes-folder file in the file manager or opens it
// in its default application. The front end names the file relative to the
// notes folder; the path is confined to it before any program sees it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/confine.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/file_manager.hpp"
#include "words/words.hpp"

namespace tessel::reveal {

enum class Action { Reveal, Open };

// Written as first worded; platform_text() gives the words a student here reads.
inline const std::string UNKNOWN_ACTION =
    words::platform_text("Tessel can show a file in the Finder or open it, and nothing else");
using confine::NOT_IN_NOTES;
inline constexpr const char* NOT_OPENABLE = "Tessel only opens documents, sheets, decks, pictures and text from here";
inline const std::string TOOL_FAILED = words::platform_text("This Mac has no app that opens that file");
inline const std::string TOOL_TIMED_OUT = words::platform_text("The Finder did not answer, so nothing was opened");

inline constexpr std::chrono::milliseconds LIMIT{10000};
inline constexpr std::chrono::milliseconds POLL{25};

// "open" or "reveal", exactly (case matters); anything else is UNKNOWN_ACTION.
Result<Action> parse_action(std::string_view word);
// "Reveal" or "Open", as log records print it.
std::string_view action_name(Action action);

// The absolute, confined path of the file named by rel (relative, "/"
// separators, plain names) below the first root; for Open the extension must
// also be one the student may open from here.
Result<std::filesystem::path> confine_rel(std::string_view rel, bool open,
                                          const std::vector<std::filesystem::path>& roots);

// The arguments for the opener program: the file itself to open it, its folder
// to show it when the file manager cannot select it. The path's bytes pass
// unchanged: any rewriting would name another file.
std::vector<std::string> open_args(Action action, const std::filesystem::path& path);

// Runs the program with its standard streams on /dev/null, polling every 25 ms;
// past the limit it is killed and TOOL_TIMED_OUT returned.
Result<void> run_checked(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit);

// What carries out an action: the opener program (xdg-open, or $TESSEL_OPENER)
// and, for Reveal, the file manager asked first.
struct Tools {
    std::string opener;
    std::shared_ptr<platform::FileManager> file_manager;  // none: reveal opens the folder
    std::chrono::milliseconds limit = LIMIT;
};

// The tools installed for the command: set_file_manager()'s manager and the opener program.
Tools installed_tools();
// Installed once at start-up (platform::desktop_file_manager()); none means every
// reveal opens the containing folder.
void set_file_manager(std::shared_ptr<platform::FileManager> manager);

// Carries out the action on a confined path (blocking; run it on the blocking pool).
Result<void> show(Action action, const std::filesystem::path& path, const Tools& tools);

// The command's body with its inputs given: the action word, then the root,
// then confinement, then the tool on the runtime's blocking pool. Logs the outcome.
Result<Json> vault_reveal_in(std::string_view rel, std::string_view action,
                             const std::optional<std::filesystem::path>& root, const Tools& tools);

// The command "vault_reveal": the notes folder from the settings, the installed tools.
Result<Json> vault_reveal(const std::string& rel, const std::string& action);

}  // namespace tessel::reveal
