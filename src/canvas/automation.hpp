#pragma once
// For runs driven by automation only: the Canvas stand-in of the end-to-end
// tests is reached through a test network, so the configured Canvas host and
// every production check on it stay as they are; only where the names lead
// and which authority is trusted change.
#include <functional>
#include <optional>

#include "core/result.hpp"
#include "net/client.hpp"

namespace tessel::canvas {

// Reads the environment through `env`:
//   TESSEL_E2E_CANVAS        the stand-in, "https://127.0.0.1:<port>"
//   TESSEL_E2E_CANVAS_CA     the test authority's certificate file
//   TESSEL_E2E_CANVAS_HOSTS  host names led to the stand-in, comma-separated
//                            (the institution's Canvas host when unset)
// None when TESSEL_E2E_CANVAS is unset; an error sentence when a value is
// unusable. The application must not call this outside --automation.
using EnvReader = std::function<const char*(const char*)>;
Result<std::optional<net::TestNetwork>> automation_network(const EnvReader& env);

}  // namespace tessel::canvas
