/*
 * Downloads a calendar over HTTP under one deadline shared by every hop. Each hop resolves the
 * host through the installable resolver, refuses it unless every address is public, and builds a
 * client pinned to those addresses so the HTTP library connects only to what was checked. The body
 * streams in under a size cap; redirects loop back through the same checks, and a 2xx body is kept
 * only when it looks like iCalendar.
 */
#include "core/ascii.hpp"
#include "core/blocking.hpp"
#include "core/log.hpp"
#include "ics/ics.hpp"
#include "net_guard/address.hpp"
#include "net_guard/text.hpp"

namespace tessel::ics {
namespace {

std::mutex g_resolver_mutex;
Resolver g_resolver;

Resolver current_resolver() {
    std::lock_guard lock(g_resolver_mutex);
    // An empty resolver falls back to net::lookup; a copy is returned so a later use_resolver()
    // does not change a lookup in flight.
    if (g_resolver) return g_resolver;
    return [](const std::string& host) { return net::lookup(host); };
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::optional<std::string> readable_header(const net::ResponseHead& head, std::string_view name) {
    auto value = head.header(name);
    if (!value || !net_guard::is_readable_header(*value)) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    // At most 19 digits keeps n below 10^19, under the uint64 limit, so the loop cannot overflow;
    // a sign, spaces or 20 digits give nullopt.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
}

std::string status_text(long status) { return "The calendar server returned " + std::to_string(status); }

}  // namespace

OrderedJson to_json(const IcsResult& result) {
    OrderedJson out = OrderedJson::object();
    out["text"] = result.text;
    out["content_type"] = result.content_type;
    return out;
}

void use_resolver(Resolver resolver) {
    std::lock_guard lock(g_resolver_mutex);
    g_resolver = std::move(resolver);
}

std::expected<std::vector<std::string>, Refusal> check_public(const net_guard::Url& url, Instant deadline) {
    std::string host = url.host;
    while (!host.empty() && host.front() == '[') host.erase(host.begin());
    while (!host.empty() && host.back() == ']') host.pop_back();
    if (host.empty()) return std::unexpected(Refusal{BAD_LINK});

    // "name." and "name" are one name to a resolver.
    if (host.size() > 1 && host.back() == '.') host.pop_back();

    std::vector<std::string> addresses;
    if (net_guard::is_ip_literal(host)) {
        addresses.push_back(host);
    } else {
        // The lookup may hang in the system's resolver: wait for it only until
        // the deadline and let its late answer fall on the floor.
        // Every answer but the deadline's is NOT_FOUND, so TOO_SLOW says the deadline passed.
        auto found = runtime::run_blocking(
            [host, resolve = current_resolver()]() -> Result<std::vector<std::string>> {
                auto found = resolve(host);
                if (!found || found->empty()) return fail(NOT_FOUND);
                return found;
            },
            {.thrown = [](const std::string&) { return Error{NOT_FOUND}; },
             .deadline = deadline,
             .late = Error{TOO_SLOW}});
        // The refusal is marked as a timeout only when the message is TOO_SLOW.
        if (!found) return std::unexpected(Refusal{found.error().message, found.error().message == TOO_SLOW});
        addresses = std::move(*found);
    }
    // One private address among several refuses the host, since the client is pinned to all of
    // them.
    for (const auto& address : addresses) {
        if (!net_guard::is_public_address(address)) return std::unexpected(Refusal{PRIVATE_ADDRESS});
    }
    return addresses;
}

Result<net::Client> pinned_client(const net_guard::Url& url, const std::vector<std::string>& addresses,
                                  std::chrono::milliseconds overall_limit) {
    auto builder = net::client_builder();
    builder.overall_limit(overall_limit);
    const std::string host = url.bare_host();
    if (!net_guard::is_ip_literal(host)) {
        builder.pin(host, url.port_or_default(), addresses);
        // The HTTP library looks a name up without its trailing dot; pin that
        // spelling too so that it never asks the system's resolver.
        if (host.size() > 1 && host.back() == '.') builder.pin(host.substr(0, host.size() - 1), url.port_or_default(), addresses);
    }
    return builder.build();
}

bool looks_like_ics(std::string_view content_type, std::string_view text) {
    // A calendar content type is enough; the body is then not inspected.
    if (ascii::lower(content_type).find("text/calendar") != std::string::npos) return true;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = at;
        const char32_t c = net_guard::next_code_point(text, next);
        if (c != 0xFEFF) break;
        at = next;
    }
    while (at < text.size()) {
        std::size_t next = at;
        if (!net_guard::is_unicode_space(net_guard::next_code_point(text, next))) break;
        at = next;
    }
    return text.substr(at).starts_with("BEGIN:VCALENDAR");
}

Result<IcsResult> fetch_inner(const net_guard::Url& start_url, Instant deadline) {
    const auto started = Clock::now();
    int redirects = 0;
    net_guard::Url url = start_url;
    while (true) {
        // Checked on every pass, so a redirect to a private or unknown host is refused before it
        // is requested.
        auto addresses = check_public(url, deadline);
        if (!addresses) return fail(addresses.error().message);
        // One deadline covers every hop: with 3 s left after two redirects, the next client gets 3
        // s in all.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) return fail(TOO_SLOW);
        auto client = pinned_client(url, *addresses, remaining);
        if (!client) return std::unexpected(client.error());

        std::optional<std::string> failure;
        std::string body;
        net::HeadFn on_head = [&](const net::ResponseHead& head) {
            // Returning false stops reading this response's body; the status is still handled
            // below, where redirects are followed.
            if (head.status < 200 || head.status > 299) return false;
            if (auto length = head.header("Content-Length")) {
                // An unparsable Content-Length is ignored; on_chunk still caps the bytes actually
                // received.
                if (auto n = decimal(*length); n && *n > MAX_BODY_BYTES) {
                    failure = TOO_BIG;
                    return false;
                }
            }
            return true;
        };
        net::ChunkFn on_chunk = [&](std::string_view chunk) {
            if (body.size() + chunk.size() > MAX_BODY_BYTES) {
                failure = TOO_BIG;
                return false;
            }
            body.append(chunk);
            return true;
        };
        net_guard::Url target = url;
        target.fragment.reset();
        net::Request request;
        request.url = target.text();
        request.headers = {{"Accept", "text/calendar, text/plain;q=0.9, */*;q=0.1"}};
        auto head = client->stream(request, on_head, on_chunk);
        // Checked before the stream's own result, so a stop from a callback reports TOO_BIG.
        if (failure) return fail(*failure);
        if (!head) {
            // The client's overall limit equals the time left, so a timeout within 50 ms of the
            // deadline is reported as the deadline passing.
            if (head.error().kind == net::RequestError::Kind::timed_out && Clock::now() >= deadline - std::chrono::milliseconds(50)) {
                return fail(TOO_SLOW);
            }
            return fail("Couldn't reach the calendar server (" + net::reason(head.error()) + ")");
        }
        const long status = head->status;
        if (is_redirect(status)) {
            auto location = readable_header(*head, "Location");
            if (!location) return fail(status_text(status));
            // Fails on the (MAX_REDIRECTS + 1)th redirect: were MAX_REDIRECTS 5, five are followed
            // and the sixth fails.
            if (++redirects >= MAX_REDIRECTS + 1) return fail(status_text(status));
            // A relative Location resolves against the current URL and is normalised before the
            // next pass checks it.
            auto next = net_guard::resolve(url, *location);
            if (!next) return fail(BAD_LINK);
            auto normalised = normalise_url(next->text());
            if (!normalised) return std::unexpected(normalised.error());
            url = std::move(*normalised);
            continue;
        }
        if (status < 200 || status > 299) return fail(status_text(status));

        const std::string content_type = readable_header(*head, "Content-Type").value_or("");
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        log::info("ics", "GET ics " + std::to_string(status) + " " + std::to_string(elapsed.count()) + "ms " +
                             std::to_string(body.size()) + "B");
        // The calendar check runs on the converted text, so the byte-order-mark and space skipping
        // see code points.
        std::string text = net_guard::utf8_lossy(body);
        if (!looks_like_ics(content_type, text)) return fail(NOT_A_CALENDAR);
        return IcsResult{std::move(text), content_type};
    }
}

Result<IcsResult> fetch(const net_guard::Url& url, std::chrono::milliseconds limit) {
    // The limit becomes one absolute deadline here, shared by lookups, connections and redirects.
    return fetch_inner(url, Clock::now() + limit);
}

}  // namespace tessel::ics
