#pragma once
// The native half's read-only view of the student's settings. "settings.json"
// is written by the front end only; every read lays its usable values over the
// defaults afresh, so a saved change reaches the next native reader.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tessel::settings {

struct Settings {
    std::optional<std::string> vault_path;  // "vaultPath": absent without a home folder
    std::string vault_include;              // "vaultInclude"
    std::string canvas_base_url;            // "canvasBaseUrl"
    std::string quick_model;                // "quickModel"
    std::string deep_model;                 // "deepModel"
    std::string floating_orb;               // "floatingOrb"
    std::string pim_look;                   // "pimLook"
    std::string pim_accent;                 // "pimAccent"
    std::string pim_notify;                 // "pimNotify"
    std::string pim_quiet_from;             // "pimQuietFrom"
    std::string pim_quiet_to;               // "pimQuietTo"
    std::string pim_citation;               // "pimCitation"
    std::string pim_home;                   // "pimHome"
    std::string pim_no_notch;               // "pimNoNotch"
    std::string pim_peek;                   // "pimPeek"
    std::string pim_sneak;                  // "pimSneak"

    bool operator==(const Settings&) const = default;
};

// The sixteen keys, in the order of the record (and of its JSON form).
inline constexpr const char* KEYS[] = {
    "vaultPath",   "vaultInclude", "canvasBaseUrl", "quickModel",  "deepModel",    "floatingOrb",
    "pimLook",     "pimAccent",    "pimNotify",     "pimQuietFrom", "pimQuietTo",  "pimCitation",
    "pimHome",     "pimNoNotch",   "pimPeek",       "pimSneak",
};

// The name of the settings file in the app-data folder.
inline constexpr const char* FILE_NAME = "settings.json";

// The built-in defaults; "vaultPath" is the Documents folder joined with "Tessel".
Settings defaults();

// The settings as they stand on disk now, over the defaults. Never fails.
Settings load();

// Same as load(), reading the settings file from the given app-data folder
// (none: the folder cannot be named, so the defaults apply).
Settings load_from(const std::optional<std::filesystem::path>& app_data_folder);

// The notes folder root: "vaultPath" of load(), taken as the text stands.
std::optional<std::filesystem::path> vault_root();

// Body of the command "settings_defaults".
Settings settings_defaults();

// The overlay step: each key's cleaned value, when there is one, replaces the default.
Settings from_map(const std::map<std::string, Json>& stored, Settings defaults);

// The value rule: only JSON strings count; Unicode white space is trimmed, one
// pair of matching single or double quotes is removed (and the inside trimmed
// again); an empty result yields nothing.
std::optional<std::string> clean(const Json& value);

// The sixteen keys in table order; an absent "vaultPath" is null.
OrderedJson to_json(const Settings& settings);

// The result of the Claude API-key check.
struct KeyCheck {
    std::vector<std::string> models;
    bool operator==(const KeyCheck&) const = default;
};

OrderedJson to_json(const KeyCheck& check);

// The string "id" of each object in the body's "data" array, in order; every
// other element is skipped. No "data" array: the empty list.
std::vector<std::string> model_ids(const Json& body);

}  // namespace tessel::settings
