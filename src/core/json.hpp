#pragma once
#include <nlohmann/json.hpp>

namespace tessel {
using Json = nlohmann::json;
// Ordered object keys, for files whose key order is part of their format.
using OrderedJson = nlohmann::ordered_json;
}  // namespace tessel
