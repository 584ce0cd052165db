/*
 * An HTTPS-only client over a libcurl that is loaded at run time. ClientBuilder gathers limits,
 * address pins and a CA file into a Config. build loads the library and gives each Client one easy
 * handle, which stream resets and configures afresh for every request. During a transfer, libcurl
 * drives header, body, progress and socket callbacks that share one Transfer on stream's stack.
 * The head is delivered once, body pieces go to the caller, and progress ticks enforce the idle
 * limit. send wraps stream to collect the whole body, and a mutex-guarded test network reroutes
 * connections and name lookups for both stream and lookup.
 */
#include "net/client.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/ascii.hpp"
#include "core/dynlib.hpp"

namespace tessel::net {
namespace {

using Clock = std::chrono::steady_clock;

// Guards g_test_network only; stream and lookup copy it under the lock, so it can be replaced
// while transfers run.
std::mutex g_test_mutex;
std::optional<TestNetwork> g_test_network;

constexpr const char* CURL_LIBRARY = "libcurl.so.4";

// The functions of libcurl the client calls, typed from its headers. The
// library (with the TLS and protocol libraries it brings) is opened when the
// first client is built, so a process that sends nothing never maps it.
struct Curl {
    // Each pointer is typed with decltype of the header's declaration, so calls through it are
    // checked against the same signatures as a linked libcurl would be.
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_strerror) url_strerror = nullptr;
    decltype(&::curl_free) free = nullptr;
};

// Opened and set up once for the process; the first caller of any thread does it.
const Result<Curl>& load_curl() {
    // Runs once under the thread-safe function-local static initialisation; a failure to open is
    // cached as well, so every later build reports the same error without retrying.
    static const Result<Curl> loaded = []() -> Result<Curl> {
        Curl c;
        const dynlib::Symbol table[] = {
            dynlib::symbol("curl_global_init", c.global_init),
            dynlib::symbol("curl_easy_init", c.easy_init),
            dynlib::symbol("curl_easy_cleanup", c.easy_cleanup),
            dynlib::symbol("curl_easy_reset", c.easy_reset),
            dynlib::symbol("curl_easy_setopt", c.easy_setopt),
            dynlib::symbol("curl_easy_perform", c.easy_perform),
            dynlib::symbol("curl_easy_getinfo", c.easy_getinfo),
            dynlib::symbol("curl_easy_strerror", c.easy_strerror),
            dynlib::symbol("curl_slist_append", c.slist_append),
            dynlib::symbol("curl_slist_free_all", c.slist_free_all),
            dynlib::symbol("curl_url", c.url),
            dynlib::symbol("curl_url_cleanup", c.url_cleanup),
            dynlib::symbol("curl_url_set", c.url_set),
            dynlib::symbol("curl_url_get", c.url_get),
            dynlib::symbol("curl_url_strerror", c.url_strerror),
            dynlib::symbol("curl_free", c.free),
        };
        if (auto opened = dynlib::open(CURL_LIBRARY, table); !opened) return std::unexpected(opened.error());
        // Global initialisation happens exactly once, here, before any easy handle can exist.
        c.global_init(CURL_GLOBAL_DEFAULT);
        return c;
    }();
    return loaded;
}

// Everything below runs for a built client, and a client is built only once
// the library has loaded.
const Curl& curl() { return *load_curl(); }

// The deleters call through the loaded table, which is valid because a handle, list or URL object
// can only come from a library that loaded.
struct EasyFree {
    void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;
struct UrlFree {
    void operator()(CURLU* u) const { curl().url_cleanup(u); }
};

// curl_slist_append returns the list head, or null on failure, in which case the old list stays
// owned and the line is dropped. On success the head is usually the same pointer, and reset on the
// same pointer would free it, so release comes first.
void append(SlistPtr& list, const std::string& line) {
    curl_slist* next = curl().slist_append(list.get(), line.c_str());
    if (next != nullptr) {
        (void)list.release();
        list.reset(next);
    }
}

// The scheme, host and port of an address, or the parser's complaint.
struct UrlParts {
    std::string scheme;
    std::string host;
    // Used when the URL yields no port at all; CURLU_DEFAULT_PORT normally fills in the scheme's
    // default.
    std::uint16_t port = 443;
};

std::expected<UrlParts, std::string> parse_url(const std::string& url) {
    const Curl& lib = curl();
    std::unique_ptr<CURLU, UrlFree> u(lib.url());
    if (!u) return std::unexpected(std::string("out of memory"));
    if (CURLUcode rc = lib.url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        return std::unexpected(std::string(lib.url_strerror(rc)));
    }
    UrlParts parts;
    // Returns false when the part is absent; the field then stays empty, and an empty scheme fails
    // the https check in stream.
    auto get = [&](CURLUPart part, std::string& out, unsigned flags) {
        char* text = nullptr;
        if (lib.url_get(u.get(), part, &text, flags) != CURLUE_OK || text == nullptr) return false;
        out = text;
        lib.free(text);
        return true;
    };
    get(CURLUPART_SCHEME, parts.scheme, 0);
    get(CURLUPART_HOST, parts.host, 0);
    std::string port;
    if (get(CURLUPART_PORT, port, CURLU_DEFAULT_PORT)) parts.port = static_cast<std::uint16_t>(std::stoi(port));
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    return parts;
}

// Everything one transfer needs in its callbacks.
struct Transfer {
    // Each callback pointer may be null or point to an empty std::function; both cases are checked
    // before a call.
    const HeadFn* on_head = nullptr;
    const ChunkFn* on_chunk = nullptr;
    const TickFn* on_tick = nullptr;
    // An idle limit: the time since last_activity, which header lines, body pieces and changed
    // byte counts refresh.
    std::optional<std::chrono::milliseconds> read_limit;
    const std::vector<TestRoute>* routes = nullptr;  // set under a test network

    ResponseHead head;
    bool head_done = false;
    bool stopped_by_caller = false;
    bool read_limit_hit = false;
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;

    // Delivers the head once, before the first piece of the body.
    bool finish_head() {
        if (head_done) return true;
        head_done = true;
        if (on_head != nullptr && *on_head && !(*on_head)(head)) {
            stopped_by_caller = true;
            return false;
        }
        return true;
    }
};

// libcurl passes one raw header line per call, line ending included; returning anything other than
// n aborts the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->last_activity = Clock::now();
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line (after an interim 1xx) starts a new head.
        t->head = ResponseHead{};
        auto space = line.find(' ');
        // Takes the three characters after the first space: "HTTP/1.1 204 No Content" gives 204.
        if (space != std::string_view::npos) t->head.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        return n;
    }
    if (line.empty()) {
        // Only a final status (200 or above) is delivered; an interim head such as 100 is dropped
        // when the next status line resets it. Returning 0 aborts.
        if (t->head.status >= 200 && !t->finish_head()) return 0;
        return n;
    }
    auto colon = line.find(':');
    // Lines without a colon are skipped rather than treated as errors.
    if (colon == std::string_view::npos) return n;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Names keep their sent case and duplicates keep their order; find_header does the
    // case-insensitive match.
    t->head.headers.push_back(Header{std::string(name), std::string(value)});
    return n;
}

// CURL_WRITEFUNC_ERROR ends the transfer with an error code; stopped_by_caller lets stream treat
// that as the caller's choice rather than a failure.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->last_activity = Clock::now();
    if (!t->finish_head()) return CURL_WRITEFUNC_ERROR;
    if (t->on_chunk != nullptr && *t->on_chunk && !(*t->on_chunk)(std::string_view(data, n))) {
        t->stopped_by_caller = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// libcurl calls this periodically even when no bytes move, which is what lets the idle limit fire.
// Only a change in either byte count counts as activity. Example: with a 30 s read limit and
// counts unchanged for 31 s, it sets read_limit_hit and returns 1, which aborts. Negative counts
// are clamped to 0 before they are reported.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    if (dlnow != t->last_down || ulnow != t->last_up) {
        t->last_down = dlnow;
        t->last_up = ulnow;
        t->last_activity = now;
    }
    if (t->read_limit && now - t->last_activity > *t->read_limit) {
        t->read_limit_hit = true;
        return 1;
    }
    const Progress progress{static_cast<std::uint64_t>(std::max<curl_off_t>(ulnow, 0)),
                            static_cast<std::uint64_t>(std::max<curl_off_t>(dlnow, 0))};
    if (t->on_tick != nullptr && *t->on_tick && !(*t->on_tick)(progress)) {
        t->stopped_by_caller = true;
        return 1;
    }
    return 0;
}

// Under a test network: connect to loopback for the routed addresses and
// refuse every other address.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (t->routes != nullptr) {
        char text[INET6_ADDRSTRLEN] = {};
        std::uint16_t port = 0;
        if (address->family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&address->addr);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (address->family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address->addr);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            port = ntohs(in6->sin6_port);
        }
        auto route = std::find_if(t->routes->begin(), t->routes->end(),
                                  [&](const TestRoute& r) { return r.address == text && r.port == port; });
        // An unrouted address gets no socket, so the connection fails instead of reaching the real
        // network.
        if (route == t->routes->end()) return CURL_SOCKET_BAD;
        sockaddr_in loop{};
        loop.sin_family = AF_INET;
        loop.sin_port = htons(route->loopback_port);
        loop.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The target is rewritten in place to IPv4 loopback on the route's port, even when it was
        // IPv6, which is why the length and family are updated as well.
        std::memcpy(&address->addr, &loop, sizeof loop);
        address->addrlen = sizeof loop;
        address->family = AF_INET;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

bool is_address_literal(const std::string& host) {
    // An in6_addr is large enough for either family's parse result.
    in6_addr probe{};
    return inet_pton(AF_INET, host.c_str(), &probe) == 1 || inet_pton(AF_INET6, host.c_str(), &probe) == 1;
}

// Resolution, TCP connect and TLS handshake or verification failures count as connection errors;
// every other code keeps the error's default kind unless it is a timeout.
bool is_connect_code(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Case-insensitive comparison; with duplicate headers, the first value wins.
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (ascii::iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

// The fixed text for a timeout takes precedence; otherwise the last cause pushed is used, which
// stream makes the most detailed one.
std::string reason(const RequestError& error) {
    if (error.kind == RequestError::Kind::timed_out) return "timed out";
    if (!error.causes.empty()) return error.causes.back();
    return error.kind == RequestError::Kind::connect ? "connection failed" : "request failed";
}

// One easy handle per Client, reused for every call; stream resets it first, and easy_reset keeps
// libcurl's connection cache.
struct Client::Impl {
    Config config;
    std::unique_ptr<CURL, EasyFree> handle;
};

Client::Client(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const Config& Client::config() const { return m_impl->config; }

std::expected<Response, RequestError> Client::send(const Request& request) const {
    std::string body;
    // Always returns true, so send never stops a transfer itself.
    ChunkFn collect = [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    // The nullptr becomes a temporary empty HeadFn, which Transfer skips.
    auto head = stream(request, nullptr, collect);
    if (!head) return std::unexpected(std::move(head.error()));
    Response response;
    // Response derives from ResponseHead, so this fills in the status and headers and leaves the
    // body to the next line.
    static_cast<ResponseHead&>(response) = std::move(*head);
    response.body = std::move(body);
    return response;
}

std::expected<ResponseHead, RequestError> Client::stream(const Request& request, const HeadFn& on_head,
                                                         const ChunkFn& on_chunk, const TickFn& on_tick) const {
    const Config& config = m_impl->config;
    // Prefixes every error message from this call, whether stream or libcurl refuses the request.
    const std::string top = "error sending request for url (" + request.url + ")";

    // Refused before any connection is attempted.
    auto parts = parse_url(request.url);
    if (!parts) return std::unexpected(RequestError{RequestError::Kind::request, top, {parts.error()}, false});
    if (!ascii::iequals(parts->scheme, "https")) {
        return std::unexpected(RequestError{RequestError::Kind::request, top, {"URL scheme is not allowed"}, false});
    }

    // Copied once, so t.routes points into this local copy for the whole transfer even if
    // set_test_network runs meanwhile.
    const std::optional<TestNetwork> test = test_network();
    Transfer t;
    t.on_head = &on_head;
    t.on_chunk = &on_chunk;
    t.on_tick = &on_tick;
    t.read_limit = config.read_limit;
    if (test) t.routes = &test->routes;

    const Curl& lib = curl();
    CURL* h = m_impl->handle.get();
    lib.easy_reset(h);
    // Lives on this frame; it is detached from the handle right after the transfer.
    char errbuf[CURL_ERROR_SIZE] = {};
    lib.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    lib.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Only https is allowed, both for the first request and for any redirect; since redirects are
    // not followed, a 3xx comes back as the response.
    lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT);
    // Stops libcurl from using signals, as required when transfers run on several threads.
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    lib.easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Proxies from the environment are not used.
    lib.easy_setopt(h, CURLOPT_PROXY, "");
    lib.easy_setopt(h, CURLOPT_NOPROXY, "*");
    lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(CONNECT_LIMIT.count()));
    if (config.overall_limit) lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config.overall_limit->count()));

    std::string ca_file;
    // trust_only_ca takes precedence over the test network's CA; CAPATH is cleared so only that
    // one file is trusted.
    if (config.trust_only_ca) ca_file = config.trust_only_ca->string();
    else if (test) ca_file = test->ca_file.string();
    if (!ca_file.empty()) {
        lib.easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
        lib.easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }

    // Host-to-address pins; under a test network the table's names resolve too.
    SlistPtr resolve;
    // Records pinned hosts so the test-name table does not add a second resolve entry for them.
    std::vector<std::string> pinned_hosts;
    for (const auto& pin : config.pins) {
        std::string line = pin.host + ":" + std::to_string(pin.port) + ":";
        for (std::size_t i = 0; i < pin.addresses.size(); ++i) {
            const auto& a = pin.addresses[i];
            line += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
        }
        append(resolve, line);
        pinned_hosts.push_back(pin.host);
    }
    if (test && std::find(pinned_hosts.begin(), pinned_hosts.end(), parts->host) == pinned_hosts.end()) {
        bool named = false;
        for (const auto& [name, address] : test->names) {
            if (!ascii::iequals(name, parts->host)) continue;
            // Every matching name adds a line on the request's own port, so all of that name's
            // test addresses are candidates.
            append(resolve, name + ":" + std::to_string(parts->port) + ":" + address);
            named = true;
        }
        // Under a test network no name lookup leaves the machine either.
        if (!named && !is_address_literal(parts->host)) {
            // Refused before libcurl runs, with text shaped like libcurl's own resolve failure.
            return std::unexpected(RequestError{RequestError::Kind::connect, top + ": Couldn't resolve host name",
                                                {"Could not resolve host: " + parts->host}, false});
        }
    }
    if (resolve) lib.easy_setopt(h, CURLOPT_RESOLVE, resolve.get());

    SlistPtr headers;
    for (const auto& header : request.headers) append(headers, header.name + ": " + header.value);
    // An empty "Expect:" stops libcurl from sending "Expect: 100-continue" ahead of a request
    // body.
    append(headers, "Expect:");
    lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // A HEAD sends no body, and a GET without a body keeps the defaults. A POST or any request
    // with a body sends the body with its size set first, so NUL bytes survive, and a method other
    // than POST overrides the verb. Example: "PUT" with a body gets POSTFIELDS and CUSTOMREQUEST
    // "PUT", while "DELETE" without one gets only CUSTOMREQUEST.
    if (request.method == "HEAD") {
        lib.easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || !request.body.empty()) {
        if (!request.body.empty() || request.method == "POST") {
            lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            lib.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        }
        if (request.method != "POST") lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    lib.easy_setopt(h, CURLOPT_HEADERDATA, &t);
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Progress callbacks are off by default; without this, the idle limit and tick reports would
    // never run.
    lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    lib.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    lib.easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    lib.easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);

    // Restarted here so the idle limit counts from the transfer's start, not from when this call
    // began.
    t.last_activity = Clock::now();
    const CURLcode code = lib.easy_perform(h);
    // Detach everything that points into this frame from the reusable handle.
    lib.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    lib.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    lib.easy_setopt(h, CURLOPT_RESOLVE, nullptr);

    // A caller's stop is returned as success with whatever head was parsed, since the caller
    // already knows it stopped.
    if (code == CURLE_OK || t.stopped_by_caller) {
        if (code == CURLE_OK) {
            long status = 0;
            lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            // Falls back to libcurl's status if no status line was parsed.
            if (t.head.status == 0) t.head.status = status;
            // A bodyless response (HEAD, 204) never reached on_body, so its head is delivered
            // here; it is returned whether or not the caller accepts it.
            if (!t.finish_head()) return t.head;  // an empty body still shows its head
        }
        return t.head;
    }

    RequestError error;
    error.message = top + ": " + lib.easy_strerror(code);
    // Tells the caller whether the head was already delivered before the failure.
    error.head_received = t.head_done;
    long os_errno = 0;
    lib.easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    // The idle limit aborts through the progress callback with a different code, so it is
    // recognised by the flag rather than by the code.
    if (code == CURLE_OPERATION_TIMEDOUT || t.read_limit_hit || os_errno == ETIMEDOUT) {
        error.kind = RequestError::Kind::timed_out;
    } else if (is_connect_code(code)) {
        error.kind = RequestError::Kind::connect;
    }
    // The library's detailed text is the innermost cause; its generic text for
    // the code belongs to the top-level message.
    if (t.read_limit_hit) error.causes.push_back("no data within the read limit");
    else if (errbuf[0] != '\0') error.causes.push_back(errbuf);
    return std::unexpected(std::move(error));
}

ClientBuilder& ClientBuilder::overall_limit(std::chrono::milliseconds limit) {
    m_config.overall_limit = limit;
    return *this;
}

ClientBuilder& ClientBuilder::read_limit(std::chrono::milliseconds limit) {
    m_config.read_limit = limit;
    return *this;
}

// Pins accumulate, one per call; the limits and the CA file are overwritten by a later call.
ClientBuilder& ClientBuilder::pin(std::string host, std::uint16_t port, std::vector<std::string> addresses) {
    m_config.pins.push_back(Pin{std::move(host), port, std::move(addresses)});
    return *this;
}

ClientBuilder& ClientBuilder::trust_only_ca(std::filesystem::path ca_file) {
    m_config.trust_only_ca = std::move(ca_file);
    return *this;
}

// A load failure is returned as the error; Config is copied, so the builder can go on to build
// more clients.
Result<Client> ClientBuilder::build() const {
    const Result<Curl>& lib = load_curl();
    if (!lib) return std::unexpected(lib.error());
    auto impl = std::make_unique<Client::Impl>();
    impl->config = m_config;
    impl->handle.reset(lib->easy_init());
    if (!impl->handle) return fail("failed to initialise the HTTP client library");
    return Client(std::move(impl));
}

ClientBuilder client_builder() { return ClientBuilder{}; }

Result<Client> client(std::chrono::milliseconds overall_limit) {
    return client_builder().overall_limit(overall_limit).build();
}

// Affects only requests started afterwards; transfers already running keep their own copy.
void set_test_network(std::optional<TestNetwork> network) {
    std::lock_guard lock(g_test_mutex);
    g_test_network = std::move(network);
}

std::optional<TestNetwork> test_network() {
    std::lock_guard lock(g_test_mutex);
    return g_test_network;
}

// An address literal is returned unchanged without any lookup. Under a test network only its name
// table is consulted, and a name it lacks fails rather than falling through to the system
// resolver.
Result<std::vector<std::string>> lookup(const std::string& host) {
    if (is_address_literal(host)) return std::vector<std::string>{host};
    if (auto test = test_network()) {
        std::vector<std::string> found;
        for (const auto& [name, address] : test->names) {
            if (ascii::iequals(name, host)) found.push_back(address);
        }
        if (found.empty()) return fail("failed to look up " + host);
        return found;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0) {
        return fail("failed to look up " + host + ": " + gai_strerror(rc));
    }
    std::vector<std::string> found;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
        } else if (a->ai_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        // getaddrinfo can list the same address more than once; duplicates are dropped while
        // first-seen order is kept.
        if (std::find(found.begin(), found.end(), text) == found.end()) found.emplace_back(text);
    }
    ::freeaddrinfo(list);
    if (found.empty()) return fail("failed to look up " + host);
    return found;
}

}  // namespace tessel::net
