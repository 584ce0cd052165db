#pragma once
// JSON text nested to a chosen depth, for the tests that hold each reader of
// outside JSON to the depth limit.
#include <cstddef>
#include <string>

namespace tessel::test_json {

// `depth` arrays inside one another around 0 ("[[0]]" at depth 2), or with
// objects, each level one key "a" ({"a":{"a":0}}). Depth 0 is the bare 0.
inline std::string nested(std::size_t depth, bool objects = false) {
    std::string out;
    out.reserve(depth * (objects ? 6 : 2) + 1);
    for (std::size_t i = 0; i < depth; ++i) out += objects ? "{\"a\":" : "[";
    out += "0";
    out.append(depth, objects ? '}' : ']');
    return out;
}

}  // namespace tessel::test_json
