#pragma once
// What a command sees of the transport between a page and the native half.
// The shell implements these; tests implement recording versions.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tessel::bridge {

// A page-side Channel object arrives among the arguments as {"__channel": id}.
inline constexpr const char* CHANNEL_KEY = "__channel";

// Messages to one page-side Channel, delivered in order. send() fails once the
// page is gone, so a long stream can stop early.
class Channel {
public:
    virtual ~Channel() = default;
    virtual Result<void> send(const Json& message) = 0;
    // A message whose keys the page must see in the order they stand here.
    virtual Result<void> send_ordered(const OrderedJson& message) { return send(Json(message)); }
};

// Settles one call exactly once, from any thread. Later calls are ignored.
class Reply {
public:
    virtual ~Reply() = default;
    virtual void resolve(Json value) = 0;
    virtual void resolve_bytes(std::vector<std::uint8_t> bytes) = 0;
    // A value whose key order matters to the page (records with a fixed order).
    // Its nesting is bounded by what the command read, so the round trip stays shallow.
    virtual void resolve_ordered(const OrderedJson& value) { resolve(Json::parse(value.dump())); }
    virtual void reject(std::string message) = 0;
};

struct Invocation {
    std::string name;
    Json args;               // the call's one argument object (may be null when none was given)
    std::string raw_args;    // the same as the page sent it, for readers stricter than Json (duplicate keys)
    std::string label;       // label of the calling window
    // Opens the page-side channel with this id in the calling web view.
    std::function<std::shared_ptr<Channel>(std::uint64_t id)> open_channel;
};

}  // namespace tessel::bridge
