/*
 * Reports whether the assistant can use the student's own key: it asks the secret store only
 * whether the key exists, then wraps the answer as a one-field JSON route.
 */
#include "ai_route/ai_route.hpp"

#include "secrets/secrets.hpp"

namespace tessel::ai_route {

std::string_view to_string(AiRouteKind kind) { return kind == AiRouteKind::own_key ? "own_key" : "none"; }

Json to_json(const AiRoute& route) {
    Json out = Json::object();
    out["kind"] = to_string(route.kind);
    return out;
}

Result<Json> ai_route() {
    auto found = secrets::secret_exists(secrets::ANTHROPIC_API_KEY);
    // A keychain failure passes its error on rather than reading as "none".
    if (!found) return std::unexpected(found.error());
    return to_json(AiRoute{*found ? AiRouteKind::own_key : AiRouteKind::none});
}

}  // namespace tessel::ai_route
