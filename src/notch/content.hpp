#pragma once
// The day's snapshot the workspace publishes to the notch, how it is read from
// JSON and how it is cleaned before the notch may show it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tessel::notch {

// A class or a study block. Times are milliseconds since the Unix epoch.
struct Slot {
    std::string title;
    std::optional<std::string> unit;
    std::optional<std::string> place;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::optional<std::string> hue;
    bool operator==(const Slot&) const = default;
};

// A deadline.
struct Due {
    std::string title;
    std::optional<std::string> unit;
    std::int64_t at = 0;
    bool operator==(const Due&) const = default;
};

struct NotchContent {
    std::vector<Slot> classes;
    std::vector<Slot> blocks;
    std::vector<Due> due;
    std::optional<std::string> unit;
    std::int32_t tz_offset_min = 0;  // minutes east of UTC
    bool ask = false;
    bool operator==(const NotchContent&) const = default;
};

inline constexpr std::size_t MAX_SLOTS = 16;
inline constexpr std::size_t MAX_DUE = 10;
inline constexpr std::int32_t MAX_OFFSET_MIN = 840;

// Parses JSON text like the library does, but refuses a key given twice in
// any object (the library would silently keep the last one) and nesting deeper
// than 128 levels.
Result<Json> parse_strict(std::string_view text);

// Reads a snapshot from an object (or an array of values in key order). Every
// key is optional; a value of the wrong type, a fraction or out-of-range number
// where an integer is required, or surplus array values reject the whole read.
Result<NotchContent> read_content(const Json& value);
// The same from JSON text, refusing duplicate keys as well.
Result<NotchContent> read_content_text(std::string_view text);

// Caps the lists, accepts only well-formed unit codes and hues, collapses the
// display texts, orders each slot's end after its start and clamps the offset.
NotchContent clean(NotchContent content);

}  // namespace tessel::notch
