#pragma once
// The relay between the front end and the Claude Messages API: the student's
// key is added here, so it never reaches a web view. Also the API-key check.
// No state is kept between calls beyond the endpoint configuration.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude/sse.hpp"
#include "core/bridge.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tessel::claude {

inline constexpr const char* DEFAULT_API_BASE = "https://api.anthropic.com";
inline constexpr const char* API_VERSION = "2023-06-01";
inline constexpr const char* ALLOWED_BETA = "server-side-fallback-2026-07-01";
inline constexpr std::chrono::milliseconds STREAM_LIMIT{600'000};
inline constexpr std::chrono::milliseconds KEY_CHECK_LIMIT{15'000};
// The API sends a ping between events while it works, so a reply that has
// begun and then completed no event for this long (comment lines and stray
// bytes do not count) has stalled; ending it lets the chat say so instead of
// "Thinking…" until the overall limit. Before the reply's first body byte,
// only the overall limit applies: a large upload on a slow line and a late
// start of the answer are no stall.
inline constexpr std::chrono::milliseconds IDLE_LIMIT{75'000};
// Error bodies are cut to this many characters before they are read.
inline constexpr std::size_t ERROR_BODY_CHARS = 65'536;

inline constexpr const char* END_EVENT = "__end";
inline constexpr const char* ERROR_EVENT = "__error";
inline constexpr const char* NO_KEY = "Add your Anthropic API key in Settings";
inline constexpr const char* UNREACHABLE = "Couldn't reach the Claude API";
inline constexpr const char* EVENT_TOO_LONG = "Claude sent an event larger than 8 MiB, so the reply was stopped.";

// Where the API lives and how long a use may take. Tests point it at a local
// server and shorten the limits; the application keeps the defaults.
struct Endpoint {
    std::string api_base = DEFAULT_API_BASE;  // scheme and host, no trailing path
    std::chrono::milliseconds stream_limit = STREAM_LIMIT;
    std::chrono::milliseconds key_check_limit = KEY_CHECK_LIMIT;
    std::chrono::milliseconds idle_limit = IDLE_LIMIT;
    // Trust only this certificate authority (end-to-end runs against a local server).
    std::optional<std::filesystem::path> trust_only_ca;
};

void set_endpoint(Endpoint endpoint);
Endpoint endpoint();
// Changes the API host only.
void set_api_base(std::string base);

// For a run driven by automation only: the endpoint named by the environment
// (TESSEL_E2E_CLAUDE_API, an https base, TESSEL_E2E_CLAUDE_CA, the test
// authority's certificate file, and TESSEL_E2E_CLAUDE_IDLE_MS, a shorter idle
// limit), or none when TESSEL_E2E_CLAUDE_API is unset.
// The application must not call this outside --automation.
std::optional<Endpoint> automation_endpoint();

// One channel message of "claude_stream". The data keeps the API's own key
// order, so the page reads the event exactly as it was sent.
struct ClaudeEvent {
    std::string event;
    std::optional<OrderedJson> data;

    static ClaudeEvent error(std::uint16_t status, std::string message);
    static ClaudeEvent end();
    bool operator==(const ClaudeEvent&) const = default;
};

// {"event": ..., "data": ...} in that order; "data" is left out when absent.
OrderedJson to_json(const ClaudeEvent& event);

// The event's data parsed as JSON; data that is not JSON travels as a string.
// Data nested past the depth limit is refused with a sentence: the relay ends
// the stream with it as the error event.
Result<ClaudeEvent> to_channel_event(const SseEvent& event);

// The API's "error.message" from a failed response's body, or
// "Claude API error ({status})".
std::string api_error_message(long status, std::string_view body);

// Body of the command "claude_stream". Runs on a task thread and returns once
// the stream is over (null), having sent every event on the channel; rejects
// only for a keychain failure, a body that is not an object, a beta that is not
// allowed, or an HTTP client that cannot be built. The body is sent with its
// keys in the page's order, "stream" set in its place or added last.
Result<Json> claude_stream(const OrderedJson& body, const std::vector<std::string>& betas,
                           std::shared_ptr<bridge::Channel> on_event);

// Body of the command "claude_key_check": {"models": [...]} or one of the codes
// "no_key", "unreachable", "rejected", "status:{n}"; a keychain or client
// failure gives its own text.
Result<Json> claude_key_check();

}  // namespace tessel::claude
