#pragma once
// The one HTTP client configuration of the native half: HTTPS only, user agent
// "Tessel", redirects handed back to the caller, a 15-second connect limit and
// the caller's own overall or read limits. A client is built per use.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tessel::net {

inline constexpr const char* USER_AGENT = "Tessel";
inline constexpr std::chrono::milliseconds CONNECT_LIMIT{15000};

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

// The value of the first header with this name (names match ignoring case).
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name);

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;
};

struct ResponseHead {
    long status = 0;
    std::vector<Header> headers;
    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct Response : ResponseHead {
    std::string body;
};

// A request that failed before its response was complete.
struct RequestError {
    enum class Kind {
        timed_out,  // a connect, read or overall limit, or a time-out of the system
        connect,    // while the connection (lookup, TCP, TLS) was being made
        request,    // anything else
    };
    Kind kind = Kind::request;
    std::string message;              // top-level text, naming the URL
    std::vector<std::string> causes;  // outermost first; the last is the innermost cause
    bool head_received = false;       // the failure came while the body was being read
};

// The short reason for a failed request: "timed out", else the innermost
// cause's text, else "connection failed" or "request failed".
std::string reason(const RequestError& error);

// Chunk handler for streamed bodies: return false to stop reading.
using ChunkFn = std::function<bool(std::string_view chunk)>;
// Called once with the response head before any body; return false to stop.
using HeadFn = std::function<bool(const ResponseHead& head)>;
// How far an exchange has come: request body bytes sent and response body
// bytes received so far.
struct Progress {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
};
// Called about once a second while the exchange runs, data or none, so that a
// caller can end it on a rule of its own; return false to stop.
using TickFn = std::function<bool(const Progress& progress)>;

// Host-to-address pin: the client connects to these addresses only and never
// looks the host up itself.
struct Pin {
    std::string host;
    std::uint16_t port = 443;
    std::vector<std::string> addresses;
};

struct Config {
    std::optional<std::chrono::milliseconds> overall_limit;
    // The longest wait for the response head or for the next piece of the body.
    std::optional<std::chrono::milliseconds> read_limit;
    std::vector<Pin> pins;
    // Tests only: trust this certificate authority (and no other). Verification
    // of the certificate and of the host name stays on.
    std::optional<std::filesystem::path> trust_only_ca;
};

class Client {
public:
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // Sends the request and reads the whole body.
    std::expected<Response, RequestError> send(const Request& request) const;
    // Sends the request and hands the body over piece by piece as it arrives.
    // A stop asked for by a handler is not a failure: the head is returned.
    std::expected<ResponseHead, RequestError> stream(const Request& request, const HeadFn& on_head,
                                                     const ChunkFn& on_chunk, const TickFn& on_tick = nullptr) const;

    const Config& config() const;

private:
    friend class ClientBuilder;
    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

class ClientBuilder {
public:
    ClientBuilder& overall_limit(std::chrono::milliseconds limit);
    ClientBuilder& read_limit(std::chrono::milliseconds limit);
    ClientBuilder& pin(std::string host, std::uint16_t port, std::vector<std::string> addresses);
    ClientBuilder& trust_only_ca(std::filesystem::path ca_file);
    const Config& config() const { return m_config; }
    // Fails with the client library's description when it cannot make a client, or
    // with a sentence naming the library when it cannot be loaded.
    Result<Client> build() const;

private:
    Config m_config;
};

// The shared configuration, unbuilt, with no overall or read limit.
ClientBuilder client_builder();

// A ready client whose overall limit covers the whole exchange, body included.
Result<Client> client(std::chrono::milliseconds overall_limit);

// ---- Test network --------------------------------------------------------
// Installed by tests only. While installed, every client trusts only the test
// authority, the names of the table resolve to their (public-looking)
// addresses, and each connection is rewritten to 127.0.0.1 when its address
// and port are in the route table and refused otherwise, so nothing leaves
// the loopback while the production checks stay on.
struct TestRoute {
    std::string address;  // as the client would connect, e.g. "203.0.113.7"
    std::uint16_t port = 443;
    std::uint16_t loopback_port = 0;
};

struct TestNetwork {
    std::filesystem::path ca_file;
    std::vector<std::pair<std::string, std::string>> names;  // host -> address
    std::vector<TestRoute> routes;
};

void set_test_network(std::optional<TestNetwork> network);
std::optional<TestNetwork> test_network();

// The addresses of a host name (an address literal is its own answer). Under a
// test network only the table's names resolve.
Result<std::vector<std::string>> lookup(const std::string& host);

}  // namespace tessel::net
