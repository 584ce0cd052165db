/*
 * Turns the workspace's JSON snapshot into a NotchContent in three stages: parse_strict parses
 * text while tracking each open object's keys to refuse duplicates, read_content walks the parsed
 * value with the readers below, and clean caps and normalises what was read. The readers each take
 * a possibly null pointer from fields, leave their output at its default when it is null, and stop
 * at the first wrong value with a message that names its path, such as "classes[2].start".
 * read_content_text chains the first two stages, while clean is called separately and never fails.
 */
#include "notch/content.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "notch/concat.hpp"
#include "notch/text.hpp"

namespace tessel::notch {
namespace {

// Checked on the raw text by nests_deeper_than, so raising it also raises how deep a tree the
// library parser may be asked to build.
constexpr std::size_t MAX_DEPTH = 128;

// Every read error gets the same prefix and a closing full stop, so refuse("x") yields "The pill
// content could not be read: x.".
std::unexpected<Error> refuse(std::string_view what) {
    return fail(detail::concat("The pill content could not be read: ", what, "."));
}

// Looks up the record's values by key, or by position when the record is given
// as an array. A missing value is nullptr and takes its default.
template <std::size_t N>
Result<std::array<const Json*, N>> fields(const Json& value, const std::array<std::string_view, N>& keys,
                                          const std::string& path) {
    // Starts all null, so keys absent from an object, and trailing positions of a short array,
    // read as missing rather than as errors.
    std::array<const Json*, N> out{};
    // Keys not listed in keys are ignored without error; only the listed ones are looked up.
    if (value.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            auto it = value.find(std::string(keys[i]));
            if (it != value.end()) out[i] = &*it;
        }
        return out;
    }
    if (value.is_array()) {
        // An array may be shorter than N but not longer: with N = 6, a seven-value array is
        // refused, while a three-value one fills positions 0 to 2 and leaves the rest missing.
        if (value.size() > N)
            return refuse(detail::concat("\"", path, "\" has ", value.size(), " values where at most ", N, " are allowed"));
        for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
        return out;
    }
    // Strings, numbers, booleans and null all land here, so a null record is refused too.
    return refuse(detail::concat("\"", path, "\" must be an object"));
}

// Builds the path shown in messages; join("classes[0]", "title") gives "classes[0].title", and an
// empty path yields the key alone.
std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : detail::concat(path, ".", key);
}

// A missing value keeps the default in out; an explicit null is refused here, unlike in
// read_opt_string.
Result<void> read_string(const Json* v, const std::string& path, std::string& out) {
    if (!v) return {};
    if (!v->is_string()) return refuse(detail::concat("\"", path, "\" must be a text"));
    out = v->get<std::string>();
    return {};
}

// Missing and null both leave out as it was, which is nullopt for a freshly built record.
Result<void> read_opt_string(const Json* v, const std::string& path, std::optional<std::string>& out) {
    if (!v || v->is_null()) return {};
    if (!v->is_string()) return refuse(detail::concat("\"", path, "\" must be a text or null"));
    out = v->get<std::string>();
    return {};
}

// Only numbers written without a fraction or exponent count as integers; the
// library stores everything else (and anything beyond 64 bits) as floating point.
Result<void> read_int(const Json* v, const std::string& path, std::int64_t min, std::int64_t max,
                      std::int64_t& out) {
    if (!v) return {};
    // Non-negative integers arrive as unsigned, and the bound check runs in 64-bit unsigned, so
    // 9223372036854775808 exceeds the int64 maximum and is refused rather than wrapping when cast.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(max)) return refuse(detail::concat("\"", path, "\" is out of range"));
        out = static_cast<std::int64_t>(u);
        return {};
    }
    // Negative integers arrive here and are checked against both bounds.
    if (v->is_number_integer()) {
        const auto i = v->get<std::int64_t>();
        if (i < min || i > max) return refuse(detail::concat("\"", path, "\" is out of range"));
        out = i;
        return {};
    }
    // 1.0 and 1e3 land here even though their values are whole, because the written form decides
    // the stored type.
    if (v->is_number_float()) return refuse(detail::concat("\"", path, "\" must be a whole number"));
    return refuse(detail::concat("\"", path, "\" must be a number"));
}

// Times accept the whole int64 range, so only a fractional, non-numeric or over-large value fails.
Result<void> read_time(const Json* v, const std::string& path, std::int64_t& out) {
    return read_int(v, path, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                    out);
}

Result<Slot> read_slot(const Json& value, const std::string& path) {
    // The order of KEYS is also the order of values when a slot is given as an array, e.g.
    // ["Maths", null, "B2", 0, 3600000] leaves hue missing.
    static constexpr std::array<std::string_view, 6> KEYS = {"title", "unit", "place", "start", "end", "hue"};
    auto f = fields(value, KEYS, path);
    if (!f) return std::unexpected(f.error());
    Slot slot;
    // Fields are read in key order and the first failure is returned unchanged; the partly filled
    // slot is discarded.
    if (auto r = read_string((*f)[0], join(path, KEYS[0]), slot.title); !r) return std::unexpected(r.error());
    if (auto r = read_opt_string((*f)[1], join(path, KEYS[1]), slot.unit); !r) return std::unexpected(r.error());
    if (auto r = read_opt_string((*f)[2], join(path, KEYS[2]), slot.place); !r) return std::unexpected(r.error());
    if (auto r = read_time((*f)[3], join(path, KEYS[3]), slot.start); !r) return std::unexpected(r.error());
    if (auto r = read_time((*f)[4], join(path, KEYS[4]), slot.end); !r) return std::unexpected(r.error());
    if (auto r = read_opt_string((*f)[5], join(path, KEYS[5]), slot.hue); !r) return std::unexpected(r.error());
    return slot;
}

Result<Due> read_due(const Json& value, const std::string& path) {
    // The array form of a deadline is [title, unit, at].
    static constexpr std::array<std::string_view, 3> KEYS = {"title", "unit", "at"};
    auto f = fields(value, KEYS, path);
    if (!f) return std::unexpected(f.error());
    Due due;
    if (auto r = read_string((*f)[0], join(path, KEYS[0]), due.title); !r) return std::unexpected(r.error());
    if (auto r = read_opt_string((*f)[1], join(path, KEYS[1]), due.unit); !r) return std::unexpected(r.error());
    if (auto r = read_time((*f)[2], join(path, KEYS[2]), due.at); !r) return std::unexpected(r.error());
    return due;
}

// Each element is read by read_one under an indexed path such as "due[3]"; one bad element rejects
// the whole list, although out may already hold the elements before it.
template <class T, class F>
Result<void> read_list(const Json* v, const std::string& path, F&& read_one, std::vector<T>& out) {
    if (!v) return {};
    if (!v->is_array()) return refuse(detail::concat("\"", path, "\" must be a list"));
    out.reserve(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) {
        auto item = read_one((*v)[i], detail::concat(path, "[", i, "]"));
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
    }
    return {};
}

// A unit that unit_code rejects becomes none, a place that plain collapses to nothing becomes
// none, and a hue that hex_rgb does not accept is dropped.
Slot clean_slot(Slot slot) {
    slot.title = plain(slot.title);
    slot.unit = slot.unit ? unit_code(*slot.unit) : std::nullopt;
    if (slot.place) {
        std::string place = plain(*slot.place);
        slot.place = place.empty() ? std::nullopt : std::optional(std::move(place));
    }
    if (slot.hue && !hex_rgb(*slot.hue)) slot.hue.reset();
    // A slot whose end precedes its start gets zero length: start 5000 with end 3000 gives end
    // 5000.
    slot.end = std::max(slot.end, slot.start);
    return slot;
}

Due clean_due(Due due) {
    due.title = plain(due.title);
    due.unit = due.unit ? unit_code(*due.unit) : std::nullopt;
    return due;
}

}  // namespace

Result<Json> parse_strict(std::string_view text) {
    // Refused before anything is built; a snapshot is a few levels deep.
    if (nests_deeper_than(text, MAX_DEPTH)) return fail("The pill content is nested too deeply.");
    if (holds_nul(text)) return fail("The pill content is not valid JSON.");
    // Holds one key set per object being parsed, innermost last; the callback pushes on object
    // start and pops on object end, so equal keys in sibling or nested objects do not clash.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    // Always returns true, so every value is kept; the callback only observes.
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                // Only the first repeated key is remembered for the message, and parsing continues
                // so that malformed text later on is still reported as invalid JSON.
                if (!open_objects.empty() && parsed.is_string() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate)
                    duplicate = parsed.get<std::string>();
                break;
            default:
                break;
        }
        return true;
    };
    Json value;
    try {
        // Comments in the text are not accepted, and every library parse error becomes one generic
        // message.
        value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const Json::exception&) {
        return fail("The pill content is not valid JSON.");
    }
    // Checked only after a successful parse, so text that is both malformed and duplicated is
    // reported as invalid JSON.
    if (duplicate) return refuse(detail::concat("the key \"", *duplicate, "\" is given twice"));
    return value;
}

Result<NotchContent> read_content(const Json& value) {
    // The array form follows this order: classes, blocks, due, unit, tzOffsetMin, ask.
    static constexpr std::array<std::string_view, 6> KEYS = {"classes", "blocks", "due", "unit", "tzOffsetMin", "ask"};
    // The path "content" appears only in the message for a record that is neither object nor
    // array.
    auto f = fields(value, KEYS, "content");
    if (!f) return std::unexpected(f.error());
    NotchContent c;
    if (auto r = read_list((*f)[0], "classes", read_slot, c.classes); !r) return std::unexpected(r.error());
    if (auto r = read_list((*f)[1], "blocks", read_slot, c.blocks); !r) return std::unexpected(r.error());
    if (auto r = read_list((*f)[2], "due", read_due, c.due); !r) return std::unexpected(r.error());
    if (auto r = read_opt_string((*f)[3], "unit", c.unit); !r) return std::unexpected(r.error());
    // Read into a 64-bit temporary bounded to the int32 range, so the narrowing cast below keeps
    // the value; 3000000000 is refused rather than wrapped.
    std::int64_t offset = 0;
    if (auto r = read_int((*f)[4], "tzOffsetMin", std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max(), offset);
        !r)
        return std::unexpected(r.error());
    c.tz_offset_min = static_cast<std::int32_t>(offset);
    // A missing ask leaves false, but an explicit null is refused.
    if (const Json* ask = (*f)[5]) {
        if (!ask->is_boolean()) return refuse("\"ask\" must be true or false");
        c.ask = ask->get<bool>();
    }
    return c;
}

Result<NotchContent> read_content_text(std::string_view text) {
    auto value = parse_strict(text);
    if (!value) return std::unexpected(value.error());
    return read_content(*value);
}

// Lists are cut before cleaning, keeping the first entries, so at most 16 classes, 16 blocks and
// 10 deadlines are cleaned.
NotchContent clean(NotchContent content) {
    if (content.classes.size() > MAX_SLOTS) content.classes.resize(MAX_SLOTS);
    if (content.blocks.size() > MAX_SLOTS) content.blocks.resize(MAX_SLOTS);
    if (content.due.size() > MAX_DUE) content.due.resize(MAX_DUE);
    for (auto& s : content.classes) s = clean_slot(std::move(s));
    for (auto& s : content.blocks) s = clean_slot(std::move(s));
    for (auto& d : content.due) d = clean_due(std::move(d));
    content.unit = content.unit ? unit_code(*content.unit) : std::nullopt;
    // 900 becomes 840 and -1000 becomes -840.
    content.tz_offset_min = std::clamp(content.tz_offset_min, -MAX_OFFSET_MIN, MAX_OFFSET_MIN);
    return content;
}

}  // namespace tessel::notch
