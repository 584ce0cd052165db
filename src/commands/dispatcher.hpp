#pragma once
// The one entry for the program's own commands from every window.
#include <memory>

#include "core/bridge.hpp"

namespace tessel::commands {

// Reads the arguments, then runs the command on the main thread or as a task,
// and settles the reply exactly once. Unknown names are rejected.
void dispatch(bridge::Invocation call, std::shared_ptr<bridge::Reply> reply);

}  // namespace tessel::commands
