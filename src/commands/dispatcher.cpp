#include "commands/dispatcher.hpp"

namespace tessel::commands {

void dispatch(bridge::Invocation call, std::shared_ptr<bridge::Reply> reply) {
    reply->reject("Unknown command: " + call.name + ".");
}

}  // namespace tessel::commands
