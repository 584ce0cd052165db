#pragma once
// Which road the assistant takes: the student's own key, or none yet.
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tessel::ai_route {

enum class AiRouteKind { own_key, none };

struct AiRoute {
    AiRouteKind kind = AiRouteKind::none;
    bool operator==(const AiRoute&) const = default;
};

std::string_view to_string(AiRouteKind kind);
// {"kind": "own_key"} or {"kind": "none"}.
Json to_json(const AiRoute& route);

// Body of the command "ai_route": the route as JSON, or the keychain's text.
// The key itself is dropped as soon as its presence is known.
Result<Json> ai_route();

}  // namespace tessel::ai_route
