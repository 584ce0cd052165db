#pragma once
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace tessel {
using Json = nlohmann::json;
// Ordered object keys, for files whose key order is part of their format.
using OrderedJson = nlohmann::ordered_json;

// How deep JSON from a page, a file or a server may nest. Parsing is iterative,
// but copying, comparing and writing a value recurse once per level, so a value
// nested a hundred thousand levels deep would overflow a thread's stack. Real
// payloads stay within a dozen levels.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;
inline constexpr const char* JSON_TOO_DEEP = "The data is nested more than 256 levels deep, which Tessel does not read.";

// Whether the arrays and objects in the text nest deeper than `limit`, found in
// one pass over the text without building anything. Brackets inside strings do
// not count; for text that is not JSON the answer only has to err towards
// "deeper", since the parse that follows refuses such text anyway.
bool nests_deeper_than(std::string_view text, std::size_t limit = MAX_JSON_DEPTH);

// Every reader of JSON from outside goes through here: text nested past
// MAX_JSON_DEPTH is refused with JSON_TOO_DEEP before it is parsed; other text
// is parsed without exceptions (discarded when it is not JSON, as text with a
// NUL byte is).
// JSON text never holds a NUL byte, but the library ends its input at one and
// accepts what came before, so "{...}<NUL>anything" would read as the object
// alone. Such text is not JSON.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

template <class J = Json>
Result<J> parse_json(std::string_view text) {
    if (nests_deeper_than(text)) return fail(JSON_TOO_DEEP);
    if (holds_nul(text)) return J(J::value_t::discarded);
    return J::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace tessel
