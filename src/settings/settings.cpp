/*
 * Builds the native Settings record by reading settings.json from the app-data folder and laying
 * each usable string value over the built-in defaults; to_json turns a record back into JSON. The
 * member-pointer table STRING_FIELDS lines up with KEYS from index 1 on, so from_map and to_json
 * walk the fifteen string fields in one loop after handling the optional "vaultPath" at KEYS[0]. A
 * missing folder, an unreadable file, invalid UTF-8 or a text that is not a JSON object all fall
 * back to the defaults rather than failing.
 */
#include "settings/settings.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/institution.hpp"
#include "core/paths.hpp"
#include "settings/text.hpp"

namespace tessel::settings {
namespace fs = std::filesystem;

namespace {

// Field of the record for each key, in table order ("vaultPath" is handled apart).
std::string Settings::*const STRING_FIELDS[] = {
    &Settings::vault_include, &Settings::canvas_base_url, &Settings::quick_model,  &Settings::deep_model,
    &Settings::floating_orb,  &Settings::pim_look,        &Settings::pim_accent,   &Settings::pim_notify,
    &Settings::pim_quiet_from, &Settings::pim_quiet_to,   &Settings::pim_citation, &Settings::pim_home,
    &Settings::pim_no_notch,  &Settings::pim_peek,        &Settings::pim_sneak,
};
// Only the counts are checked: the order of STRING_FIELDS must match KEYS[1..] by hand, or values
// land in the wrong fields.
static_assert(std::size(STRING_FIELDS) + 1 == std::size(KEYS));

// None when the file cannot be opened or a read error sets badbit; an empty file reads as an empty
// string, which then fails to parse and leaves the defaults.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(buf).str();
}

}  // namespace

Settings defaults() {
    Settings s;
    // Stays unset when the Documents folder cannot be named; the lossy conversion turns bad path
    // bytes into U+FFFD instead of failing.
    if (auto docs = paths::documents()) s.vault_path = to_utf8_lossy((*docs / "Tessel").string());
    s.vault_include = "";
    s.canvas_base_url = institution::CANVAS_BASE_URL;
    s.quick_model = "claude-sonnet-5";
    s.deep_model = "claude-opus-5";
    s.floating_orb = "on";
    s.pim_look = "ring";
    s.pim_accent = "navy";
    s.pim_notify = "on";
    s.pim_quiet_from = "22:00";
    s.pim_quiet_to = "07:00";
    s.pim_citation = "apa";
    s.pim_home = "auto";
    s.pim_no_notch = "orb";
    s.pim_peek = "hover";
    s.pim_sneak = "on";
    return s;
}

Settings settings_defaults() { return defaults(); }

Settings load() { return load_from(paths::app_data()); }

Settings load_from(const std::optional<fs::path>& app_data_folder) {
    Settings base = defaults();
    if (!app_data_folder) return base;
    auto text = read_file(*app_data_folder / FILE_NAME);
    // One bad byte anywhere discards the whole file, not just the affected value.
    if (!text || !is_valid_utf8(*text)) return base;
    std::map<std::string, Json> stored;
    // The front end may be rewriting the file right now; a text that is not a
    // whole JSON object reads as an empty map, and the next read sees the save.
    Json parsed = parse_json(*text).value_or(Json(Json::value_t::discarded));
    if (parsed.is_object()) {
        for (auto& [key, value] : parsed.items()) stored.emplace(key, value);
    }
    return from_map(stored, std::move(base));
}

std::optional<fs::path> vault_root() {
    auto s = load();
    if (!s.vault_path) return std::nullopt;
    return fs::path(*s.vault_path);
}

Settings from_map(const std::map<std::string, Json>& stored, Settings s) {
    // A key that is absent, or whose value clean() rejects, leaves the default in place.
    auto usable = [&](const char* key) -> std::optional<std::string> {
        auto it = stored.find(key);
        if (it == stored.end()) return std::nullopt;
        return clean(it->second);
    };
    if (auto v = usable(KEYS[0])) s.vault_path = std::move(*v);
    for (std::size_t i = 0; i < std::size(STRING_FIELDS); ++i) {
        // The table is offset by one: i = 0 reads KEYS[1], "vaultInclude", into vault_include.
        if (auto v = usable(KEYS[i + 1])) s.*STRING_FIELDS[i] = std::move(*v);
    }
    return s;
}

std::optional<std::string> clean(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& raw = value.get_ref<const std::string&>();
    std::string_view text = trim_white_space(raw);
    // Worked example: a stored "  'abc ' " trims to "'abc '", loses its quotes to "abc ", and
    // trims again to "abc"; a lone quote, being shorter than two, is kept as it is.
    if (text.size() >= 2) {
        const char first = text.front();
        if ((first == '\'' || first == '"') && text.back() == first) {
            text = trim_white_space(text.substr(1, text.size() - 2));
        }
    }
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

OrderedJson to_json(const Settings& s) {
    OrderedJson out = OrderedJson::object();
    // Keys are written in KEYS order, so the output keeps the table order as long as OrderedJson
    // keeps insertion order.
    out[KEYS[0]] = s.vault_path ? OrderedJson(*s.vault_path) : OrderedJson(nullptr);
    for (std::size_t i = 0; i < std::size(STRING_FIELDS); ++i) out[KEYS[i + 1]] = s.*STRING_FIELDS[i];
    return out;
}

OrderedJson to_json(const KeyCheck& check) {
    OrderedJson out = OrderedJson::object();
    out["models"] = check.models;
    return out;
}

std::vector<std::string> model_ids(const Json& body) {
    std::vector<std::string> ids;
    if (!body.is_object()) return ids;
    auto data = body.find("data");
    if (data == body.end() || !data->is_array()) return ids;
    for (const auto& element : *data) {
        if (!element.is_object()) continue;
        auto id = element.find("id");
        // Duplicates are kept, and any element without a string "id" is skipped without stopping
        // the loop.
        if (id != element.end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
    return ids;
}

}  // namespace tessel::settings
