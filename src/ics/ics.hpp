#pragma once
// Calendar feeds: "ics_fetch" and the gate in front of it. A feed link is
// untrusted input, so every address it (or a redirect) leads to must be a
// public Internet address, the connection goes to exactly the addresses that
// were checked, and new hosts need the student's approval.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "net/client.hpp"
#include "net_guard/url.hpp"
#include "platform/confirm.hpp"

namespace tessel::ics {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr std::size_t MAX_LINK_BYTES = 512;
inline constexpr std::size_t MAX_QUERY_FRAGMENT_BYTES = 256;
inline constexpr std::uint64_t MAX_BODY_BYTES = 5242880;  // 5 MiB
inline constexpr int MAX_REDIRECTS = 5;
inline constexpr std::chrono::milliseconds FETCH_LIMIT{20000};
inline constexpr std::chrono::seconds WINDOW{600};
inline constexpr std::size_t WINDOW_FETCHES = 20;
inline constexpr int NEW_HOSTS_PER_RUN = 5;
inline constexpr std::size_t MAX_HOST_BYTES = 264;
inline constexpr const char* APPROVALS_FILE = "calendar-hosts.json";

inline constexpr const char* BAD_LINK = "Use an https:// or webcal:// calendar link";
inline constexpr const char* LINK_TOO_LONG = "That calendar link is too long";
inline constexpr const char* NOT_FOUND = "Couldn't find that calendar's server";
inline constexpr const char* PRIVATE_ADDRESS = "That link points at a private network address";
inline constexpr const char* TOO_BIG = "That calendar is larger than 5 MB";
inline constexpr const char* NOT_A_CALENDAR = "That link didn't return a calendar (.ics) file";
inline constexpr const char* TOO_SLOW = "The calendar server took too long to respond";
inline constexpr const char* TOO_MANY_FETCHES = "Too many calendar fetches at once. Wait a few minutes and try again";
inline constexpr const char* TOO_MANY_HOSTS = "Too many new calendar servers this session. Restart Tessel and try again";
inline constexpr const char* NOT_ALLOWED = "You didn't allow a calendar download from that server";

struct IcsResult {
    std::string text;
    std::string content_type;
    bool operator==(const IcsResult&) const = default;
};

// {"text", "content_type"} in that order.
OrderedJson to_json(const IcsResult& result);

// ---- Links and addresses -------------------------------------------------

// An https URL with a host and no credentials; webcal:// reads as https://.
Result<net_guard::Url> normalise_url(std::string_view text);

Result<void> check_caps(const net_guard::Url& url);

// Why an address check refused; `timed_out` when the deadline passed first.
struct Refusal {
    std::string message;
    bool timed_out = false;
};

// Every address the URL's host resolves to (or the address literal itself),
// each a public Internet address; the lookup runs on the blocking pool and is
// abandoned at the deadline.
std::expected<std::vector<std::string>, Refusal> check_public(const net_guard::Url& url, Instant deadline);

// The name lookup used by check_public (the system's, or the test network's);
// tests may replace it. An empty function restores the default.
using Resolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;
void use_resolver(Resolver resolver);

// A client for one hop that connects to exactly these addresses and never
// looks the host up itself.
Result<net::Client> pinned_client(const net_guard::Url& url, const std::vector<std::string>& addresses,
                                  std::chrono::milliseconds overall_limit);

// ---- Fetch ---------------------------------------------------------------

// fetch_inner under the overall limit (20 seconds).
Result<IcsResult> fetch(const net_guard::Url& url, std::chrono::milliseconds limit = FETCH_LIMIT);
Result<IcsResult> fetch_inner(const net_guard::Url& url, Instant deadline);

bool looks_like_ics(std::string_view content_type, std::string_view text);

// ---- Gate ----------------------------------------------------------------

// The fetch window: at most 20 fetches in any 600 seconds.
class Limiter {
public:
    // Lets the fetch through and records it, or refuses.
    Result<void> take_fetch(Instant now);

private:
    std::deque<Instant> m_times;
};

struct GateState {
    std::deque<Instant> fetch_times;
    int new_hosts = 0;
    std::set<std::string> approved;
    bool loaded = false;
};

struct SharedGate {
    std::mutex mutex;
    GateState state;
};

// The process-wide gate state.
SharedGate& state();

// Whether the fetch may go on and needs approval, or the refusal.
Result<bool> gate(const net_guard::Url& url, GateState& state, Instant now);

// host[:port], lower case, one trailing dot removed, the port only when not the default.
std::string feed_host(const net_guard::Url& url);

std::set<std::string> read_approvals();
// Trims, lower-cases and keeps hosts of 1 to 264 bytes; anything unreadable is the empty set.
std::set<std::string> parse_approvals(std::string_view file_text);
// The file's exact text for a set of hosts.
std::string approvals_text(const std::set<std::string>& hosts);
void write_approvals(const std::set<std::string>& hosts);

// Asks the student through the installed confirmer; blocks until answered.
Result<bool> confirm_host(const std::string& feed_host);
void use_confirmer(std::shared_ptr<platform::Confirmer> confirmer);

// The monotonic clock of the gate and the limiters; tests may replace it.
void use_clock(std::function<Instant()> clock);
Instant now();

// Body of "ics_fetch". Blocking; runs on a task thread.
Result<IcsResult> ics_fetch(const std::string& url);

}  // namespace tessel::ics
