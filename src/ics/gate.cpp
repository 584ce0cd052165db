/*
 * Guards calendar-feed downloads. ics_fetch normalises the link, loads the saved approved hosts
 * once, and then runs gate under the shared mutex. gate checks the length caps, the
 * 20-per-600-second window and the per-run budget of new hosts. A host that is not yet approved is
 * shown to the student through the installed confirmer on the blocking pool. An approved host is
 * added to the shared set and the whole set is written back to calendar-hosts.json before fetch
 * runs. A test clock and a confirmer can be installed through hooks that share one mutex.
 */
#include <fstream>
#include <sstream>

#include "core/ascii.hpp"
#include "core/atomic_file.hpp"
#include "core/blocking.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "ics/ics.hpp"
#include "net_guard/text.hpp"

namespace tessel::ics {
namespace {

// Guards both hooks. Each reader copies the hook under this lock and calls the copy after
// unlocking, so a slow dialog or clock never holds it.
std::mutex g_hooks_mutex;
std::shared_ptr<platform::Confirmer> g_confirmer;
std::function<Instant()> g_clock;

// The shared window rule of the gate and the limiters.
Result<void> take_window(std::deque<Instant>& times, Instant now) {
    while (!times.empty() && now - times.front() >= WINDOW) times.pop_front();
    // Instants may arrive out of order from racing threads: sweep them all.
    std::erase_if(times, [&](Instant t) { return now - t >= WINDOW; });
    // A refusal records nothing. With entries at 0 to 19 s, every call is refused until now
    // reaches 600 s, when the 0 s entry is swept and one slot frees.
    if (times.size() >= WINDOW_FETCHES) return fail(TOO_MANY_FETCHES);
    times.push_back(now);
    return {};
}

// Empty when the app-data folder can't be found; reads then see no approvals and writes are
// skipped.
std::optional<std::filesystem::path> approvals_path() {
    auto folder = paths::app_data();
    if (!folder) return std::nullopt;
    return *folder / APPROVALS_FILE;
}

}  // namespace

Result<net_guard::Url> normalise_url(std::string_view text) {
    std::string link(net_guard::trim_unicode(text));
    if (link.size() >= 9 && ascii::lower(std::string_view(link).substr(0, 9)) == "webcal://") {
        link.replace(0, 9, "https://");
    }
    auto url = net_guard::parse(link);
    // Refuses unparsable text, any scheme other than https after that rewrite, an empty host, and
    // any username or password.
    if (!url || url->scheme != "https" || url->host.empty() || !url->username.empty() || url->password) return fail(BAD_LINK);
    return *url;
}

Result<void> check_caps(const net_guard::Url& url) {
    const std::size_t extra = (url.query ? url.query->size() : 0) + (url.fragment ? url.fragment->size() : 0);
    // Two separate caps: the whole serialised link over 512 bytes, or query and fragment together
    // over 256 bytes.
    if (url.text().size() > MAX_LINK_BYTES || extra > MAX_QUERY_FRAGMENT_BYTES) return fail(LINK_TOO_LONG);
    return {};
}

Result<void> Limiter::take_fetch(Instant now) { return take_window(m_times, now); }

SharedGate& state() {
    static SharedGate shared;
    return shared;
}

std::string feed_host(const net_guard::Url& url) {
    // For example, host "Cal.Example.ORG." with port 8443 gives "cal.example.org:8443"; a port is
    // appended only when the parsed URL carries one.
    std::string host = ascii::lower(url.host);
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (url.port) host += ":" + std::to_string(*url.port);
    return host;
}

Result<bool> gate(const net_guard::Url& url, GateState& gate_state, Instant now) {
    if (auto caps = check_caps(url); !caps) return std::unexpected(caps.error());
    // The window slot is taken before the host checks, so fetches of approved hosts use one, and
    // so do fetches then refused as TOO_MANY_HOSTS.
    if (auto window = take_window(gate_state.fetch_times, now); !window) return std::unexpected(window.error());
    if (gate_state.approved.contains(feed_host(url))) return false;
    // A new host is counted before the student answers, so refused hosts and repeated requests for
    // the same unapproved host also use up the five per run.
    if (gate_state.new_hosts < NEW_HOSTS_PER_RUN) {
        ++gate_state.new_hosts;
        return true;
    }
    return fail(TOO_MANY_HOSTS);
}

std::set<std::string> parse_approvals(std::string_view file_text) {
    // A parse failure becomes a discarded value, so the checks below treat it like any malformed
    // file.
    const Json parsed = parse_json(file_text).value_or(Json(Json::value_t::discarded));
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    auto hosts = parsed.find("hosts");
    if (hosts == parsed.end() || !hosts->is_array()) return {};
    std::set<std::string> out;
    for (const auto& entry : *hosts) {
        // One non-string entry makes the whole file count as unreadable, whereas empty or
        // over-long hosts are only skipped.
        if (!entry.is_string()) return {};
        const std::string host = ascii::lower(net_guard::trim_unicode(entry.get<std::string>()));
        if (!host.empty() && host.size() <= MAX_HOST_BYTES) out.insert(host);
    }
    return out;
}

std::set<std::string> read_approvals() {
    auto path = approvals_path();
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse_approvals(text.str());
}

std::string approvals_text(const std::set<std::string>& hosts) {
    OrderedJson file = OrderedJson::object();
    file["hosts"] = OrderedJson::array();
    // std::set iterates in sorted order, so the same set always produces the same text.
    for (const auto& host : hosts) file["hosts"].push_back(host);
    return file.dump(2);
}

void write_approvals(const std::set<std::string>& hosts) {
    auto path = approvals_path();
    if (!path) return;
    std::error_code ignored;
    // Directory errors are ignored here; if the folder is missing, the write below fails and is
    // logged.
    std::filesystem::create_directories(path->parent_path(), ignored);
    // A failed write only logs: the host stays approved in memory for this run but will be asked
    // about again next run.
    if (auto written = atomic_file::write(*path, approvals_text(hosts)); !written) {
        log::warn("ics", "couldn't record the approved calendar host (" + written.error().message + ")");
    }
}

void use_confirmer(std::shared_ptr<platform::Confirmer> confirmer) {
    std::lock_guard lock(g_hooks_mutex);
    g_confirmer = std::move(confirmer);
}

Result<bool> confirm_host(const std::string& host) {
    std::shared_ptr<platform::Confirmer> confirmer;
    {
        std::lock_guard lock(g_hooks_mutex);
        // Holding a copy keeps the confirmer alive through the dialog even if use_confirmer
        // replaces it meanwhile.
        confirmer = g_confirmer;
    }
    if (!confirmer) return fail("Tessel could not show the confirmation dialog");
    platform::Confirmation question;
    question.title = "Allow a calendar download?";
    question.message = "Tessel wants to download a calendar from " + host +
                       ".\n\nAllow this only if you just added or refreshed a calendar subscription. If you did not, "
                       "choose Don't allow: something in the app may be trying to send your notes to that server.";
    question.confirm_label = "Allow";
    question.cancel_label = "Don't allow";
    return confirmer->confirm(question);
}

void use_clock(std::function<Instant()> clock) {
    std::lock_guard lock(g_hooks_mutex);
    g_clock = std::move(clock);
}

Instant now() {
    std::function<Instant()> clock;
    {
        std::lock_guard lock(g_hooks_mutex);
        clock = g_clock;
    }
    return clock ? clock() : Clock::now();
}

Result<IcsResult> ics_fetch(const std::string& link) {
    auto url = normalise_url(link);
    if (!url) return std::unexpected(url.error());
    const std::string host = feed_host(*url);
    SharedGate& shared = state();

    bool loaded = false;
    {
        std::lock_guard lock(shared.mutex);
        loaded = shared.state.loaded;
    }
    if (!loaded) {
        // The file is read outside the lock, so two first fetches may both read it. That is
        // harmless because inserting merges into the set, ignores duplicates and keeps hosts
        // already approved in memory.
        auto hosts = read_approvals();
        std::lock_guard lock(shared.mutex);
        shared.state.approved.insert(hosts.begin(), hosts.end());
        shared.state.loaded = true;
    }

    Result<bool> needs_approval;
    {
        std::lock_guard lock(shared.mutex);
        // now() takes g_hooks_mutex while shared.mutex is held, so any code needing both must lock
        // them in this order.
        needs_approval = gate(*url, shared.state, now());
    }
    if (!needs_approval) {
        log::warn("ics", "refused an ics fetch for " + host + ": " + needs_approval.error().message);
        return std::unexpected(needs_approval.error());
    }

    if (*needs_approval) {
        // The dialog blocks a thread of the blocking pool; the main thread stays free to show it.
        const runtime::Waiting waiting{.thrown = [](const std::string&) { return Error{"the confirmation dialog failed"}; }};
        // The thrown handler turns an exception from the dialog into an error; an error and a "no"
        // both end in NOT_ALLOWED.
        auto allowed = runtime::run_blocking([host] { return confirm_host(host); }, waiting);
        if (!allowed || !*allowed) {
            log::warn("ics", "the student refused a calendar download from " + host);
            return fail(NOT_ALLOWED);
        }
        std::set<std::string> copy;
        {
            std::lock_guard lock(shared.mutex);
            shared.state.approved.insert(host);
            // The set is copied under the lock and written after unlocking, so file I/O never
            // blocks other fetches' gate checks.
            copy = shared.state.approved;
        }
        write_approvals(copy);
        log::info("ics", "the student approved calendar downloads from " + host);
    }

    log::info("ics", "fetching a calendar from " + host);
    return fetch(*url);
}

}  // namespace tessel::ics
