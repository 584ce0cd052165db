#pragma once
// The class timetable's own file in the app-data folder. The page hands its
// text over in pieces (a timetable's calendar text can run to megabytes, and
// one call carrying all of it would be one long task on each side) and reads
// it back the same way. Every read and write of the file itself runs off the
// window's thread, and a write replaces the file atomically, so a crash
// mid-save leaves the timetable the student had.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tessel::shell::addons {

class TimetableFile {
public:
    static constexpr const char* FILE_NAME = "class-timetable.json";
    // The most bytes one read answers with; a piece ends on a whole character.
    static constexpr std::size_t PIECE = 1 << 20;
    // The largest text kept: far past any calendar the feed fetch accepts.
    static constexpr std::size_t MAX_BYTES = 256u << 20;
    static constexpr const char* CHANGED_SINCE_READ = "The timetable file was saved again since it was read, so it was left as it is.";

    explicit TimetableFile(std::optional<std::filesystem::path> folder);

    // "read" {offset, version}: {text, next, version} (next null at the
    // end), or null when there is no file. A piece is read afresh each call:
    // given the version an earlier piece came with, the answer is {changed:
    // true} when the file is no longer that one, for the reader to start
    // again. Blocking: run it off the window's thread.
    Result<Json> read(const Json& args) const;

    // A whole text to save; with `only_over`, it replaces only the file of
    // that version (as "read" gave it), so a rewrite of what was read never
    // lands over a save made since.
    struct Save {
        std::string text;
        std::optional<std::string> only_over;
    };

    // "write" {text, first, last, version}: pieces gathered in order; the
    // last one writes the whole text; the first may name the version it
    // replaces. `write_piece` only gathers (cheap); it answers with the whole
    // save once the last piece is in, for `save` to write.
    Result<std::optional<Save>> write_piece(const Json& args);
    // Blocking: run it off the window's thread.
    Result<void> save(const std::string& text) const;
    Result<void> save(const Save& save) const;

    std::optional<std::filesystem::path> file() const;

private:
    std::optional<std::filesystem::path> m_folder;
    std::mutex m_mutex;
    std::string m_pending;
    std::optional<std::string> m_pending_over;
    bool m_open = false;
    mutable std::mutex m_file_mutex;
};

}  // namespace tessel::shell::addons
