/*
 * Relays Claude Messages API calls: claude_stream posts a streaming request and forwards each
 * server-sent event to a page channel, and claude_key_check lists models to test the stored key.
 * Both read the key from secrets and take a snapshot of the shared Endpoint, which set_endpoint
 * and set_api_base change under one mutex and which automation_endpoint can build from environment
 * variables. Each streamed event passes through SseParser, is stripped of the key and is converted
 * by to_channel_event before send puts it on the channel. claude_stream reports the API's outcomes
 * as events ending in an end event or an error event and returns null; its Result fails only for
 * local problems such as a bad body or an unknown beta.
 */
#include "claude/claude.hpp"

#include <cstdlib>
#include <mutex>

#include "core/log.hpp"
#include "net/client.hpp"
#include "secrets/secrets.hpp"
#include "settings/settings.hpp"

namespace tessel::claude {
namespace {

using Clock = std::chrono::steady_clock;

// Guards g_endpoint. Readers take a copy, so one request uses a single consistent endpoint even if
// it changes meanwhile.
std::mutex g_endpoint_mutex;
Endpoint g_endpoint;

long long elapsed_ms(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string url_for(const std::string& base, std::string_view path) {
    std::string url = base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url.append(path);
    return url;
}

// The key must not leave through a message, a log record or an event, even
// when a server quotes it back.
std::string redact(std::string text, const std::string& key) {
    // An empty key would match at every position, so the text is returned unchanged.
    if (key.empty()) return text;
    static constexpr std::string_view MASK = "[redacted]";
    // The search resumes just past the inserted mask, so every occurrence of the key is masked and
    // the mask itself is not searched again.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + MASK.size())) {
        text.replace(at, key.size(), MASK);
    }
    return text;
}

std::uint16_t status_u16(long status) {
    // A negative or oversized status is pinned to 0 or 65535 instead of wrapping.
    return static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
}

// The first `limit` characters of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Counts only lead bytes (those not of the form 10xxxxxx) and cuts before the lead byte of
        // character limit+1. With limit 2, aéb keeps a and the two bytes of é.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == limit) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

Result<net::Client> make_client(const Endpoint& where, std::chrono::milliseconds limit) {
    auto builder = net::client_builder().overall_limit(limit);
    // When set, only this CA is trusted for the connection; automation_endpoint can set it from
    // TESSEL_E2E_CLAUDE_CA.
    if (where.trust_only_ca) builder.trust_only_ca(*where.trust_only_ca);
    return builder.build();
}

void send(const std::shared_ptr<bridge::Channel>& channel, const ClaudeEvent& event) {
    // A page that has gone away cannot be told anything; the stream goes on.
    if (channel) (void)channel->send_ordered(to_json(event));
}

}  // namespace

void set_endpoint(Endpoint e) {
    std::lock_guard lock(g_endpoint_mutex);
    g_endpoint = std::move(e);
}

Endpoint endpoint() {
    std::lock_guard lock(g_endpoint_mutex);
    return g_endpoint;
}

std::optional<Endpoint> automation_endpoint() {
    const char* base = std::getenv("TESSEL_E2E_CLAUDE_API");
    // Gives none unless the base variable is set and non-empty; the CA and idle variables only
    // adjust that endpoint.
    if (base == nullptr || *base == '\0') return std::nullopt;
    Endpoint e;
    e.api_base = base;
    if (const char* ca = std::getenv("TESSEL_E2E_CLAUDE_CA"); ca != nullptr && *ca != '\0') e.trust_only_ca = ca;
    if (const char* idle = std::getenv("TESSEL_E2E_CLAUDE_IDLE_MS"); idle != nullptr && *idle != '\0') {
        char* end = nullptr;
        const long long ms = std::strtoll(idle, &end, 10);
        // The idle limit is taken only when the whole value is a positive decimal. A value of 500
        // is used, while 500ms, 0 or -1 leave the endpoint's own value.
        if (end != nullptr && *end == '\0' && ms > 0) e.idle_limit = std::chrono::milliseconds(ms);
    }
    return e;
}

void set_api_base(std::string base) {
    std::lock_guard lock(g_endpoint_mutex);
    // Changes only the base and keeps the CA and limits already set.
    g_endpoint.api_base = std::move(base);
}

ClaudeEvent ClaudeEvent::error(std::uint16_t status, std::string message) {
    OrderedJson data = OrderedJson::object();
    data["message"] = std::move(message);
    data["status"] = status;
    return ClaudeEvent{ERROR_EVENT, std::move(data)};
}

ClaudeEvent ClaudeEvent::end() { return ClaudeEvent{END_EVENT, std::nullopt}; }

OrderedJson to_json(const ClaudeEvent& event) {
    OrderedJson out = OrderedJson::object();
    out["event"] = event.event;
    if (event.data) out["data"] = *event.data;
    return out;
}

Result<ClaudeEvent> to_channel_event(const SseEvent& event) {
    ClaudeEvent out{event.event, std::nullopt};
    if (event.data) {
        auto parsed = parse_json<OrderedJson>(*event.data);
        // A failed parse here means the data was nested too deep; the caller then stops the
        // stream.
        if (!parsed) return fail("Claude sent an event nested more than 256 levels deep, so the reply was stopped.");
        // Data that is not JSON is forwarded as a plain string instead of being dropped.
        out.data = parsed->is_discarded() ? OrderedJson(*event.data) : std::move(*parsed);
    }
    return out;
}

std::string api_error_message(long status, std::string_view body) {
    // Any body that is not JSON, including an empty one, falls back to the generic message with
    // the status, for example Claude API error (529).
    Json parsed = parse_json(body).value_or(Json(Json::value_t::discarded));
    if (parsed.is_object()) {
        auto error = parsed.find("error");
        if (error != parsed.end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string()) return message->get<std::string>();
        }
    }
    return "Claude API error (" + std::to_string(status) + ")";
}

Result<Json> claude_stream(const OrderedJson& body, const std::vector<std::string>& betas,
                           std::shared_ptr<bridge::Channel> on_event) {
    // The key comes first: with none stored the student is told where to add
    // it, whatever the body holds.
    auto stored = secrets::get(secrets::ANTHROPIC_API_KEY);
    if (!stored) return std::unexpected(stored.error());
    // A missing key is reported to the page as a 400 error event, and the call itself succeeds
    // with null.
    if (!*stored) {
        send(on_event, ClaudeEvent::error(400, NO_KEY));
        return Json(nullptr);
    }
    const std::string key = std::move(**stored);

    if (!body.is_object()) return fail("Claude request body must be a JSON object");
    // A copy is sent, so stream is forced to true without changing the caller's body.
    OrderedJson request_body = body;
    request_body["stream"] = true;
    // Every beta must equal the one allowed value; the first other value fails the call before
    // anything is sent.
    for (const auto& beta : betas) {
        if (beta != ALLOWED_BETA) return fail("Unsupported anthropic beta: " + beta);
    }

    // One snapshot of the endpoint serves the whole stream, so a change made meanwhile applies
    // only to the next call.
    const Endpoint where = endpoint();
    auto client = make_client(where, where.stream_limit);
    if (!client) return std::unexpected(client.error());

    net::Request request;
    request.method = "POST";
    request.url = url_for(where.api_base, "/v1/messages");
    request.headers = {
        {"x-api-key", key},
        {"anthropic-version", API_VERSION},
        {"content-type", "application/json"},
        {"accept", "text/event-stream"},
    };
    if (!betas.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < betas.size(); ++i) joined += (i ? "," : "") + betas[i];
        request.headers.push_back({"anthropic-beta", joined});
    }
    // Strings that are not valid UTF-8 are replaced rather than refused.
    request.body = request_body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);

    const auto start = Clock::now();
    long status = 0;
    bool head_seen = false;
    SseParser parser;
    std::string error_body;
    // Set when the relay itself ended the stream; its error event is sent.
    bool stopped = false;
    // The idle limit watches only a reply that has begun (its first body byte
    // arrived). Sending a large question over a slow line and waiting for the
    // answer to start are left to the overall limit: neither is a stall.
    bool begun = false;
    // Time of the last sign of life: the first body byte, a parsed event, more bytes sent, or any
    // chunk of an error body.
    auto last_sign = start;
    std::uint64_t sent = 0;
    bool idle = false;
    // Up to four bytes a character: enough for the kept part of an error body.
    constexpr std::size_t ERROR_BODY_BYTES = ERROR_BODY_CHARS * 4;

    const net::HeadFn on_head = [&](const net::ResponseHead& head) {
        head_seen = true;
        status = head.status;
        log::info("claude", "POST /v1/messages " + std::to_string(status) + " " + std::to_string(elapsed_ms(start)) + "ms");
        return true;
    };
    const net::ChunkFn on_chunk = [&](std::string_view chunk) {
        if (!begun) {
            begun = true;
            last_sign = Clock::now();
        }
        // Only a 2xx reply is parsed as events; for any other status the body is collected for an
        // error message.
        if (status >= 200 && status <= 299) {
            const auto events = parser.push(chunk);
            if (!events.empty()) last_sign = Clock::now();
            for (const auto& event : events) {
                // Each event's data is redacted before conversion, so the key never reaches the
                // page.
                SseEvent safe = event;
                if (safe.data) safe.data = redact(std::move(*safe.data), key);
                auto relayed = to_channel_event(safe);
                if (!relayed) {
                    send(on_event, ClaudeEvent::error(0, relayed.error().message));
                    stopped = true;
                    return false;
                }
                send(on_event, *relayed);
            }
            // An event that grows past the parser's limit ends the stream with its own error
            // event.
            if (parser.too_long()) {
                send(on_event, ClaudeEvent::error(0, EVENT_TOO_LONG));
                stopped = true;
                return false;
            }
            return true;
        }
        last_sign = Clock::now();
        // Appends only what still fits under ERROR_BODY_BYTES and stops reading once that is full.
        // With 10 bytes of room, a 30-byte chunk adds 10 and returns false.
        error_body.append(chunk.substr(0, ERROR_BODY_BYTES - std::min(error_body.size(), ERROR_BODY_BYTES)));
        return error_body.size() < ERROR_BODY_BYTES;
    };

    const net::TickFn on_tick = [&](const net::Progress& progress) {
        // Bytes still going out are a sign of life too.
        if (progress.sent != sent) {
            sent = progress.sent;
            last_sign = Clock::now();
        }
        // The idle limit never fires before the first body byte. After it, a gap of at least
        // idle_limit since the last sign stops the stream.
        if (!begun || Clock::now() - last_sign < where.idle_limit) return true;
        idle = true;
        return false;
    };

    auto done = client->stream(request, on_head, on_chunk, on_tick);
    // Outcomes are checked in this order: idle, stopped by the relay, no reply at all, a success
    // stream, then an error status.
    if (idle) {
        // Ended as a broken stream ends: events relayed so far stand, no end event.
        // The reply had begun, so its head was seen.
        const bool streaming = status >= 200 && status <= 299;
        log::info("claude", "POST /v1/messages stream-error " + std::to_string(elapsed_ms(start)) + "ms (no event within " +
                                std::to_string(where.idle_limit.count()) + "ms)");
        if (streaming) send(on_event, ClaudeEvent::error(0, UNREACHABLE));
        else send(on_event, ClaudeEvent::error(status_u16(status), api_error_message(status, "")));
        return Json(nullptr);
    }
    if (stopped) {
        log::info("claude", "POST /v1/messages stopped by the relay " + std::to_string(elapsed_ms(start)) + "ms");
        return Json(nullptr);
    }
    // A failure before any head means the server was never reached; a failure after a head is
    // judged by the status below.
    if (!done && !head_seen) {
        log::info("claude", "POST /v1/messages transport-error " + std::to_string(elapsed_ms(start)) + "ms (" +
                                redact(net::reason(done.error()), key) + ")");
        send(on_event, ClaudeEvent::error(0, UNREACHABLE));
        return Json(nullptr);
    }
    if (status >= 200 && status <= 299) {
        if (!done) {
            log::info("claude", "POST /v1/messages stream-error " + std::to_string(elapsed_ms(start)) + "ms (" +
                                    redact(net::reason(done.error()), key) + ")");
            send(on_event, ClaudeEvent::error(0, UNREACHABLE));
            return Json(nullptr);
        }
        // The parser may still hold a final event with no closing blank line; it is relayed like
        // the others before the end event.
        if (auto last = parser.finish()) {
            if (last->data) last->data = redact(std::move(*last->data), key);
            auto relayed = to_channel_event(*last);
            if (!relayed) {
                send(on_event, ClaudeEvent::error(0, relayed.error().message));
                return Json(nullptr);
            }
            send(on_event, *relayed);
        }
        send(on_event, ClaudeEvent::end());
        return Json(nullptr);
    }
    // A body that failed part-way reads as no body at all.
    if (!done) error_body.clear();
    // Decoded lossily, cut to ERROR_BODY_CHARS characters and searched for the API's
    // error.message; the result is redacted in case the server quoted the key.
    const std::string text = first_chars(decode_utf8_lossy(error_body), ERROR_BODY_CHARS);
    send(on_event, ClaudeEvent::error(status_u16(status), redact(api_error_message(status, text), key)));
    return Json(nullptr);
}

Result<Json> claude_key_check() {
    auto stored = secrets::get(secrets::ANTHROPIC_API_KEY);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return fail("no_key");
    const std::string key = std::move(**stored);

    const Endpoint where = endpoint();
    auto client = make_client(where, where.key_check_limit);
    if (!client) return std::unexpected(client.error());

    net::Request request;
    request.method = "GET";
    // Asks for up to 100 models; only this one reply is read.
    request.url = url_for(where.api_base, "/v1/models?limit=100");
    request.headers = {{"x-api-key", key}, {"anthropic-version", API_VERSION}};

    // A model list is small; a body past this is not the answer we asked for.
    constexpr std::size_t BODY_LIMIT = 4 * 1024 * 1024;
    const auto start = Clock::now();
    bool head_seen = false;
    long status = 0;
    std::string body;
    bool too_long = false;
    // Returning false for a non-2xx status stops before the body is read, so those replies are
    // judged by status alone.
    const net::HeadFn on_head = [&](const net::ResponseHead& head) {
        head_seen = true;
        status = head.status;
        log::info("settings", "GET /v1/models " + std::to_string(status) + " " + std::to_string(elapsed_ms(start)) + "ms");
        // Only a success has a body worth reading.
        return status >= 200 && status <= 299;
    };
    const net::ChunkFn on_chunk = [&](std::string_view chunk) {
        // The total is checked before appending, so the body stops at BODY_LIMIT (4 MiB).
        if (body.size() + chunk.size() > BODY_LIMIT) {
            too_long = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto done = client->stream(request, on_head, on_chunk);
    if (!done && !head_seen) {
        log::info("settings", "GET /v1/models transport-error " + std::to_string(elapsed_ms(start)) + "ms (" +
                                  redact(net::reason(done.error()), key) + ")");
        return fail("unreachable");
    }
    // Failures come back as short codes: no_key, unreachable, rejected for 401 or 403, and
    // otherwise status:N, for example status:500.
    const std::string code = "status:" + std::to_string(status);
    if (status >= 200 && status <= 299) {
        // A 2xx reply that broke off, ran past the limit or is not JSON gives its status code
        // instead of a model list.
        if (!done || too_long) return fail(code);
        Json parsed = parse_json(body).value_or(Json(Json::value_t::discarded));
        if (parsed.is_discarded()) return fail(code);
        Json out = Json::object();
        out["models"] = settings::model_ids(parsed);
        return out;
    }
    if (status == 401 || status == 403) return fail("rejected");
    return fail(code);
}

}  // namespace tessel::claude
