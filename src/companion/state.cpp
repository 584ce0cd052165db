/*
 * Reads, writes and updates the persona's record "pim.json". serialise_state builds the text by
 * hand in a fixed key order. parse_state first runs a SAX pass that rejects repeated keys and deep
 * nesting, then parses the tree as an object or as a positional array. read_state reads the file
 * without blocking and says how the read went. The read-modify-write helpers (spend_offer,
 * seed_notified, settle_first_home) use that answer to skip saving when an unreadable file might
 * still hold a sound record. save_state always replaces the whole file through a temporary file.
 */
#include "companion/state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace tessel::companion {
namespace fs = std::filesystem;

namespace {

constexpr const char* MODULE = "companion";
constexpr std::size_t MAX_DEPTH = 128;

// The final return is reached only for a value outside the three enumerators, and writes it as the
// default edge.
const char* edge_name(OrbEdge edge) {
    switch (edge) {
        case OrbEdge::Top: return "Top";
        case OrbEdge::Left: return "Left";
        case OrbEdge::Right: return "Right";
    }
    return "Right";
}

// Shortest decimal that reads back to the same double; whole values keep ".0"
// so the file always shows the ratio as a real number.
Result<std::string> format_number(double value) {
    // NaN and the infinities have no JSON form, so such a ratio stops the whole save.
    if (!std::isfinite(value)) return fail("the orb's ratio is not a finite number");
    char buf[64];
    // Scientific form gives the shortest digits that read back to the same double, as "d.ddde±XX",
    // so the digits and the exponent can be split apart below.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return fail("the orb's ratio could not be written as a number");
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (!text.empty() && text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const auto e_at = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e_at))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = text.substr(e_at + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    // A failed exponent parse leaves the exponent at 0.
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    const int length = static_cast<int>(digits.size());
    // Worked example for 0.72: to_chars gives "7.2e-01", so digits is "72", exponent is -1 and
    // length is 2. That makes k = -2 and kk = 0, and the third branch writes "0.72".
    const int k = exponent - (length - 1);  // value = digits x 10^k
    const int kk = length + k;              // position of the decimal point
    // Whole values up to 16 digits are written in full with ".0". For 3.0, "3e+00" gives k = 0 and
    // kk = 1, so the text is "3.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += 'e';
        out += std::to_string(kk - 1);
    } else {
        out += digits.front();
        out += '.';
        out += digits.substr(1);
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

Result<std::string> quote(const std::string& text) {
    try {
        // The compact dump keeps non-ASCII text as it is. The strict handler throws on invalid
        // UTF-8, and that becomes a failure here.
        return Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// Structural checks the tree parser does not make: a key twice in one object is
// an error, and so is nesting deeper than MAX_DEPTH.
class Checker : public nlohmann::json_sax<Json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // Each object gets its own key set, so the same key in sibling or nested objects is allowed.
    bool start_object(std::size_t) override {
        m_keys.emplace_back();
        return enter();
    }
    // insert reports false for a key already seen in this object, and a false return stops
    // sax_parse.
    bool key(string_t& key) override { return m_keys.back().insert(key).second; }
    bool end_object() override {
        m_keys.pop_back();
        // Objects and arrays share one depth count, so closing either one lowers it.
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override {
        --m_depth;
        return true;
    }
    // A syntax error also ends the pass with false.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // The depth is raised before the comparison, so entering level 129 fails.
    bool enter() { return ++m_depth <= MAX_DEPTH; }
    std::vector<std::set<std::string>> m_keys;
    std::size_t m_depth = 0;
};

Result<double> read_ratio(const Json& value) {
    if (!value.is_number()) return fail("the orb's ratio is not a number");
    const double ratio = value.get<double>();
    if (!std::isfinite(ratio)) return fail("the orb's ratio is out of range");
    return ratio;
}

Result<OrbEdge> read_edge(const Json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s == "Top") return OrbEdge::Top;
        if (s == "Left") return OrbEdge::Left;
        if (s == "Right") return OrbEdge::Right;
    }
    return fail("the orb's edge is not Top, Left or Right");
}

// The object form ignores unknown keys; the array form must be exactly [edge, ratio]. Either form
// needs both an edge and a ratio.
Result<OrbSpot> read_spot(const Json& value) {
    std::optional<OrbEdge> edge;
    std::optional<double> ratio;
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if (key == "edge") {
                auto e = read_edge(item);
                if (!e) return std::unexpected(e.error());
                edge = *e;
            } else if (key == "ratio") {
                auto r = read_ratio(item);
                if (!r) return std::unexpected(r.error());
                ratio = *r;
            }
        }
    } else if (value.is_array()) {
        if (value.size() != 2) return fail("the orb's spot needs an edge and a ratio");
        auto e = read_edge(value[0]);
        if (!e) return std::unexpected(e.error());
        auto r = read_ratio(value[1]);
        if (!r) return std::unexpected(r.error());
        edge = *e;
        ratio = *r;
    } else {
        return fail("the orb's spot is not an object");
    }
    if (!edge || !ratio) return fail("the orb's spot needs an edge and a ratio");
    return OrbSpot{*edge, *ratio};
}

// Unknown keys succeed and change nothing. A field the file leaves out keeps its default value.
Result<void> read_field(PimState& state, std::string_view key, const Json& value) {
    if (key == "spot") {
        auto spot = read_spot(value);
        if (!spot) return std::unexpected(spot.error());
        state.spot = *spot;
    } else if (key == "notified") {
        if (!value.is_array()) return fail("notified is not a list");
        std::vector<std::string> ids;
        ids.reserve(value.size());
        for (const auto& item : value) {
            if (!item.is_string()) return fail("notified holds something that is not text");
            ids.push_back(item.get<std::string>());
        }
        state.notified = std::move(ids);
    } else if (key == "seeded" || key == "offer") {
        if (!value.is_boolean()) return fail(std::string(key) + " is not true or false");
        (key == "seeded" ? state.seeded : state.offer) = value.get<bool>();
    } else if (key == "home") {
        // An explicit null clears the home, which means it has not been decided yet.
        if (value.is_null())
            state.home.reset();
        else if (value.is_string())
            state.home = value.get<std::string>();
        else
            return fail("home is neither text nor null");
    }
    return {};
}

// The array form of the record maps each position to these keys, in the same order serialise_state
// writes them.
constexpr std::string_view FIELD_ORDER[] = {"spot", "notified", "seeded", "home", "offer"};

}  // namespace

Result<std::string> serialise_state(const PimState& state) {
    auto ratio = format_number(state.spot.ratio);
    if (!ratio) return std::unexpected(ratio.error());
    std::string out = "{\n  \"spot\": {\n    \"edge\": \"";
    out += edge_name(state.spot.edge);
    out += "\",\n    \"ratio\": ";
    out += *ratio;
    out += "\n  },\n  \"notified\": ";
    // Only the newest NOTIFIED_KEPT ids are written. With 503 ids, skip is 3 and indices 3 to 502
    // are kept.
    const std::size_t skip =
        state.notified.size() > NOTIFIED_KEPT ? state.notified.size() - NOTIFIED_KEPT : 0;
    // An empty list is written as "[]" on the same line as its key.
    if (state.notified.size() == skip) {
        out += "[]";
    } else {
        out += "[";
        for (std::size_t i = skip; i < state.notified.size(); ++i) {
            auto id = quote(state.notified[i]);
            if (!id) return std::unexpected(id.error());
            out += i == skip ? "\n    " : ",\n    ";
            out += *id;
        }
        out += "\n  ]";
    }
    out += ",\n  \"seeded\": ";
    out += state.seeded ? "true" : "false";
    out += ",\n  \"home\": ";
    if (state.home) {
        auto home = quote(*state.home);
        if (!home) return std::unexpected(home.error());
        out += *home;
    } else {
        out += "null";
    }
    out += ",\n  \"offer\": ";
    out += state.offer ? "true" : "false";
    out += "\n}";
    return out;
}

Result<PimState> parse_state(std::string_view text) {
    // Structural checks run before the tree parse: first the nesting test, then the SAX pass for
    // repeated keys and depth.
    if (nests_deeper_than(text)) return fail(JSON_TOO_DEEP);
    Checker checker;
    if (!Json::sax_parse(text, &checker)) return fail("pim.json is not a valid record");
    auto read = parse_json(text);
    if (!read) return std::unexpected(read.error());
    Json root = std::move(*read);
    // A discarded root is rejected here so it cannot reach the field readers.
    if (root.is_discarded()) return fail("pim.json is not valid JSON");
    PimState state;
    if (root.is_object()) {
        for (const auto& [key, value] : root.items()) {
            if (auto r = read_field(state, key, value); !r) return std::unexpected(r.error());
        }
    } else if (root.is_array()) {
        // Up to five positional values are accepted; fewer leave the remaining fields at their
        // defaults.
        if (root.size() > std::size(FIELD_ORDER)) return fail("pim.json holds too many values");
        for (std::size_t i = 0; i < root.size(); ++i) {
            if (auto r = read_field(state, FIELD_ORDER[i], root[i]); !r) return std::unexpected(r.error());
        }
    } else {
        return fail("pim.json is not a record");
    }
    return state;
}

LoadedState read_state(const std::optional<fs::path>& app_data) {
    // Without an app-data folder there is nothing to read, so the result is the defaults marked
    // Missing, and that still allows saving.
    if (!app_data) return {};
    const fs::path file = *app_data / STATE_FILE;
    // Not blocking and regular files only: a FIFO in the file's place must not
    // hold the main thread.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // Only a missing file counts as Missing. Every other open error is Unreadable, so the callers
    // will not overwrite the file.
    if (fd < 0) {
        if (errno == ENOENT) return {PimState{}, StateSource::Missing};
        return {PimState{}, StateSource::Unreadable};
    }
    std::string text;
    struct stat st {};
    // A folder, FIFO or device in the file's place fails this check, and the read loop never runs.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[16384];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // An interrupted read is retried; any other error marks the file Unreadable.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // A read of zero bytes is the end of the file.
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) {
        log::warn(MODULE, "pim.json could not be read, so it is left as it is this run");
        return {PimState{}, StateSource::Unreadable};
    }
    auto state = parse_state(text);
    // An Invalid record still allows saving, so the next save replaces it with the state built
    // from the defaults.
    if (!state) return {PimState{}, StateSource::Invalid};
    return {*std::move(state), StateSource::Read};
}

PimState load_state(const std::optional<fs::path>& app_data) { return read_state(app_data).state; }

void save_state(const std::optional<fs::path>& app_data, const PimState& state) {
    if (!app_data) return;
    std::error_code ec;
    fs::create_directories(*app_data, ec);  // a failure shows up in the write below
    auto text = serialise_state(state);
    // A non-finite ratio or text that is not valid UTF-8 fails serialisation, and the file on disk
    // is then left unchanged.
    if (!text) {
        log::warn(MODULE, "couldn't serialise the orb's spot (" + text.error().message + ")");
        return;
    }
    // Temporary file and rename, so a crash mid-write cannot cost the record.
    if (auto written = atomic_file::write(*app_data / STATE_FILE, *text); !written)
        log::warn(MODULE, "couldn't remember where the orb was left (" + written.error().message + ")");
}

// Any error, as well as a missing entry, gives false.
bool existing_install(const std::optional<fs::path>& app_data, std::string_view name) {
    if (!app_data) return false;
    std::error_code ec;
    const auto status = fs::status(*app_data / fs::path(std::string(name)), ec);
    return !ec && fs::exists(status);
}

// A missing, invalid or unreadable file also answers true, because the defaults name no home.
bool first_home(const std::optional<fs::path>& app_data) {
    const auto state = load_state(app_data);
    return !(state.home && *state.home == "notch");
}

void spend_offer(const std::optional<fs::path>& app_data) {
    auto loaded = read_state(app_data);
    // An unreadable file keeps its pending offer on disk, because nothing is written.
    if (!loaded.may_save()) return;
    auto& state = loaded.state;
    if (!state.offer) return;
    state.offer = false;
    save_state(app_data, state);
}

void keep_newest_notified(PimState& state) {
    if (state.notified.size() <= NOTIFIED_KEPT) return;
    // With 502 ids, the 2 oldest at the front are dropped.
    const auto drop = static_cast<std::ptrdiff_t>(state.notified.size() - NOTIFIED_KEPT);
    state.notified.erase(state.notified.begin(), state.notified.begin() + drop);
}

void remember_notified(PimState& state, std::string id) {
    state.notified.push_back(std::move(id));
    keep_newest_notified(state);
}

bool seed_notified(const std::optional<fs::path>& app_data, const std::vector<std::string>& ids) {
    auto loaded = read_state(app_data);
    if (!loaded.may_save()) return false;
    auto& state = loaded.state;
    if (state.seeded) {
        log::info(MODULE, "notifications already seeded, " + std::to_string(state.notified.size()) + " ids on record");
        return false;
    }
    auto blank = [](const std::string& id) {
        // An empty id counts as blank, as does one made only of whitespace.
        return id.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
    };
    // One hash lookup per id. The views point into the record's strings and
    // the caller's ids; the record's list does not grow while they are in use
    // (the room is reserved first), so none of them moves.
    state.notified.reserve(state.notified.size() + ids.size());
    // Seeding the set with the ids already on record drops both those ids and repeats within the
    // input. Example: a record ["a"] with ids ["a", " ", "b", "b"] appends only "b".
    std::unordered_set<std::string_view> seen(state.notified.begin(), state.notified.end());
    seen.reserve(state.notified.size() + ids.size());
    for (const auto& id : ids) {
        // The set holds views into the caller's ids, and push_back stores its own copy in the
        // record.
        if (blank(id) || !seen.insert(id).second) continue;
        state.notified.push_back(id);
    }
    keep_newest_notified(state);
    state.seeded = true;
    log::info(MODULE, "took in " + std::to_string(state.notified.size()) + " notifications that had already happened");
    // seeded is set before saving, so a second call only logs the existing count and returns
    // false.
    save_state(app_data, state);
    return true;
}

std::optional<FirstHome> decide_first_home(const PimState& state,
                                           const std::function<bool(std::string_view)>& exists) {
    if (state.home) return std::nullopt;
    for (std::string_view name : {std::string_view(STATE_FILE), std::string_view("settings.json"),
                                  std::string_view("onboarding.json")}) {
        // Any earlier file means an earlier install, so that user gets the orb, with the notch
        // offer pending.
        if (exists(name)) return FirstHome{"orb", true};
    }
    // A fresh install starts in the notch and has no offer to make.
    return FirstHome{"notch", false};
}

PimState settle_first_home(const std::optional<fs::path>& app_data) {
    auto loaded = read_state(app_data);
    auto& state = loaded.state;
    // The record is there but could not be read: deciding again and saving
    // would erase the notified list, so this run keeps the defaults in memory
    // and leaves the file alone.
    if (!loaded.may_save()) return state;
    auto decided =
        decide_first_home(state, [&](std::string_view name) { return existing_install(app_data, name); });
    // A home already named is returned as read, and nothing is saved.
    if (!decided) return state;
    state.home = decided->home;
    state.offer = decided->offer;
    save_state(app_data, state);
    return state;
}

}  // namespace tessel::companion
