#pragma once
// Files dropped on the notch or on the docked popover: holding one for the
// assistant until the workspace takes its bytes, filing copies into the notes
// folder, the clean-up of their names and the drag over the docked popover.
// Dropped names and files are hostile input: nothing here trusts a name, a
// size or the kind of file behind a path.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "notch/machine.hpp"

namespace tessel::notch {

// A file held for the assistant, as announced to the popover.
struct Held {
    std::string token;  // 24 lower-case hex digits
    std::string name;   // cleaned file name
    bool operator==(const Held&) const = default;
};
OrderedJson to_json(const Held& held);

// "file", "ask"; none is JSON null.
std::string_view to_string(DropSide side);
Json to_json(std::optional<DropSide> side);

inline constexpr std::size_t HELD_MAX = 4;
inline constexpr std::size_t TAKEN_MAX = 16;
inline constexpr std::uint64_t TAKE_LIMIT = 31'457'280;  // 30 MiB, inclusive
inline constexpr std::size_t SAFE_NAME_MAX_BYTES = 200;
inline constexpr int LAST_NUMBER = 9999;
inline constexpr const char* INBOX = "Inbox";

inline constexpr const char* NOT_ATTACHED = "That file is no longer attached. Drop it on the pill again.";
inline constexpr const char* NOT_READABLE = "That file could not be read";
inline constexpr const char* NOT_A_FILE = "Only files can be filed, not folders";
inline constexpr const char* NO_USABLE_NAME = "That file has no usable name";
inline constexpr const char* NO_NOTES_FOLDER = "Choose a notes folder in Settings first";
inline constexpr const char* NOTES_FOLDER_MISSING = "Choose a notes folder in Settings first, then drop it again";
inline constexpr const char* OUTSIDE_NOTES = "That unit folder leads outside your notes folder, so nothing was copied";

// Where held tokens come from. The system source reads the kernel's random
// pool; tests script a failing one.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual bool fill(std::span<std::uint8_t> out) = 0;
};
RandomSource& system_random();

// A dropped file's name as the notes folder gets it: control characters,
// "/" and ":" and the format characters that disguise a name go, white space
// is trimmed, leading dots go, white space is trimmed again (". .env" gives
// ".env"). An empty name, or one longer than 200 bytes, is none: a name is
// never shortened. "." and ".." name no file and are none too.
std::optional<std::string> safe_name(std::string_view text);

// The final component of a path, cleaned; none when it is not UTF-8 or does
// not survive the clean-up.
std::optional<std::string> usable_name(const std::filesystem::path& path);

// Holds a dropped file for the assistant. At most four are held: a fifth
// pushes out the one held longest. None when the name is not usable.
std::optional<Held> hold(const std::filesystem::path& path, RandomSource& random = system_random(),
                         std::int64_t now_ms = 0);

// "pim_notch_drop_take" once the window check passed: spends the token, then
// reads the file (a regular file only, at most 30 MiB). The spent token is
// remembered, so a question that does not go out can give its files back.
Result<std::vector<std::uint8_t>> take(std::string_view token);
// "pim_notch_drop_give_back": holds the taken files of a question that did
// not go out again under their tokens, as new drops would be held. At most
// four are held, so of more the last four come back and the others are let
// go. The result is the tokens held again, in the question's order: exactly
// what is held, never a file said to be back and then pushed out.
std::vector<std::string> give_back(const std::vector<std::string>& tokens);
// "pim_notch_drop_forget": held or taken, the token is gone; never fails.
void forget(std::string_view token);

// Copies the source into the unit's folder of the notes folder (or "Inbox"),
// never replacing a file there: the first free name of "name", "stem 2.ext"
// up to "stem 9999.ext". The copy appears whole or not at all. The result is
// the copy's path relative to the notes folder.
Result<std::string> file_into(const std::filesystem::path& root, const std::optional<std::string>& unit,
                              const std::filesystem::path& source);

// The filing thread: reads the notes folder from the settings, files the
// source and hands the outcome to `done` on the main thread. Returns at once.
void file_on_thread(std::filesystem::path source, std::optional<std::string> unit,
                    std::function<void(Result<std::string>)> done);

// What the panel does with the files of one drop: on the ask side, while
// asking is allowed, the first file is held and announced; otherwise every
// file is filed with the unit the workspace last published.
struct DropTargets {
    std::function<void(const Held&)> dropped;
    std::function<void(const std::filesystem::path&, const std::optional<std::string>& unit)> file;
};
void drop_files(const std::vector<std::filesystem::path>& paths, DropSide side, const DropTargets& targets,
                RandomSource& random = system_random());

// One drag-and-drop event of the popover's web view. Positions are physical
// pixels inside the view.
struct PopoverDragEvent {
    enum class Kind { Entered, Moved, Dropped, Left };
    Kind kind = Kind::Moved;
    double x = 0, y = 0;
    std::vector<std::filesystem::path> paths;
};

// What the popover's drag handling reaches.
struct PopoverDragHost {
    std::function<std::optional<double>()> scale_factor;
    std::function<std::optional<double>()> inner_width_points;
    std::function<void(std::optional<DropSide>)> emit_drag;  // "pim://drag" to "pim-popover"
    std::function<void(std::vector<std::filesystem::path>, DropSide)> drop_paths;  // posted to the main thread
};
void popover_drag(const PopoverDragEvent& event, const PopoverDragHost& host);

}  // namespace tessel::notch
