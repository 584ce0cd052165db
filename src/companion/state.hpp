#pragma once
// The persona's own record, "pim.json" in the app-data folder: where Pim lives,
// the one-time notch offer, where the orb was left and which notifications were
// already posted. Only the native half reads or writes it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tessel::companion {

inline constexpr const char* STATE_FILE = "pim.json";
// Only this many of the newest notification ids are remembered.
inline constexpr std::size_t NOTIFIED_KEPT = 500;

enum class OrbEdge { Top, Left, Right };

struct OrbSpot {
    OrbEdge edge = OrbEdge::Right;
    double ratio = 0.72;  // taken as stored; callers clamp it
    bool operator==(const OrbSpot&) const = default;
};

struct PimState {
    OrbSpot spot;
    std::vector<std::string> notified;  // oldest first
    bool seeded = false;
    std::optional<std::string> home;    // "notch" or "orb" once decided
    bool offer = false;
    bool operator==(const PimState&) const = default;
};

// The file's text, as written: two-space pretty JSON, fixed key order, no final line break.
Result<std::string> serialise_state(const PimState& state);
// Reads the file's text; any fault in it is an error (the caller falls back to defaults).
Result<PimState> parse_state(std::string_view text);

// What reading the file found. `Unreadable` is a read error other than a
// missing file (a permission or I/O error, a folder or something else that is
// not a file in its place): the record on disk may be sound, so nothing may
// be written over it in place of the defaults.
enum class StateSource { Missing, Invalid, Unreadable, Read };

struct LoadedState {
    PimState state;           // the defaults unless the file was read
    StateSource source = StateSource::Missing;
    bool may_save() const { return source != StateSource::Unreadable; }
};

// Never fails: anything but a sound record gives the defaults, and says why.
LoadedState read_state(const std::optional<std::filesystem::path>& app_data);

// Every failure (no folder, no file, unreadable, not a valid record) gives the default record.
PimState load_state(const std::optional<std::filesystem::path>& app_data);
// Rewrites the whole record; problems are logged and never reach the caller.
void save_state(const std::optional<std::filesystem::path>& app_data, const PimState& state);

// True when an entry of that name (file or folder) exists in the app-data folder.
bool existing_install(const std::optional<std::filesystem::path>& app_data, std::string_view name);

// False only when the recorded home is exactly "notch".
bool first_home(const std::optional<std::filesystem::path>& app_data);
// Clears a pending notch offer and saves; writes nothing when no offer is pending.
void spend_offer(const std::optional<std::filesystem::path>& app_data);

// Appends an id and drops the oldest beyond the newest NOTIFIED_KEPT.
void remember_notified(PimState& state, std::string id);
void keep_newest_notified(PimState& state);

// Takes in, once per installation, the ids of notifications that had already
// happened: ids not blank and not yet on record are appended (unchanged), the
// newest NOTIFIED_KEPT kept, and the record saved. False when that was done before
// (or when the file cannot be read, so nothing would be saved). Linear in the ids.
bool seed_notified(const std::optional<std::filesystem::path>& app_data, const std::vector<std::string>& ids);

// The home picked the first time Tessel starts.
struct FirstHome {
    std::string home;
    bool offer = false;
    bool operator==(const FirstHome&) const = default;
};

// Decides the first home when the state names none; nothing when one is named.
// `exists` answers whether an entry of that name is in the app-data folder; it is
// asked about "pim.json", "settings.json" and "onboarding.json" in that order,
// stopping at the first that exists.
std::optional<FirstHome> decide_first_home(const PimState& state,
                                           const std::function<bool(std::string_view)>& exists);
// The start-up step: loads the state, decides and saves the first home when none
// is named (a named home is left untouched and not saved), returns the state.
// A file that exists but cannot be read is not overwritten.
PimState settle_first_home(const std::optional<std::filesystem::path>& app_data);

}  // namespace tessel::companion
