#pragma once
// Network test harness. Every network test talks to a local HTTPS server on
// 127.0.0.1 whose certificate comes from an authority made at test time; the
// test network makes clients trust only that authority and routes chosen host
// names to the server while refusing every other address.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/client.hpp"

namespace tessel::test_net {

// A server's certificate chain and private key, as PEM text.
struct Identity {
    std::string cert_pem;
    std::string key_pem;
};

class Authority {
public:
    // A fresh authority; its certificate is written to a temporary file.
    explicit Authority(const std::string& name = "Tessel Test Authority");
    ~Authority();
    Authority(const Authority&) = delete;
    Authority& operator=(const Authority&) = delete;

    const std::filesystem::path& ca_file() const { return m_ca_file; }
    const std::string& ca_pem() const { return m_ca_pem; }
    // A server certificate for these DNS names and IP addresses.
    Identity issue(const std::vector<std::string>& dns_names,
                   const std::vector<std::string>& ip_addresses = {"127.0.0.1"}) const;

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    std::string m_ca_pem;
    std::filesystem::path m_dir;
    std::filesystem::path m_ca_file;
};

// A certificate that signs itself, trusted by nobody.
Identity self_signed(const std::vector<std::string>& dns_names,
                     const std::vector<std::string>& ip_addresses = {"127.0.0.1"});

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<net::Header> headers;
    std::string body;
    std::optional<std::string> header(std::string_view name) const { return net::find_header(headers, name); }
};

// One piece of a reply body, sent after its delay.
struct Piece {
    std::chrono::milliseconds delay{0};
    std::string data;
};

struct Reply {
    int status = 200;
    std::vector<net::Header> headers;
    std::vector<Piece> body;
    // Content-Length to announce; by default the length of all pieces. Set a
    // larger one to stall a body part-way.
    std::optional<std::size_t> content_length;
    bool chunked = false;    // Transfer-Encoding: chunked (each piece one chunk)
    bool hold_open = false;  // after the pieces, keep the connection until the client leaves

    static Reply text(int status, std::string body, std::string content_type = "text/plain");
    static Reply json(int status, std::string body) { return text(status, std::move(body), "application/json"); }
    static Reply redirect(int status, std::string location);
    // A server-sent-event stream: each event one chunk, sent after the delay; the
    // stream then stays open unless `close` is set.
    static Reply events(const std::vector<std::string>& events, std::chrono::milliseconds delay, bool close = false);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class Server {
public:
    enum class Mode {
        serve,             // answer each request through the handler
        stall_handshake,   // accept TCP connections and never answer
    };
    explicit Server(const Identity& identity, Mode mode = Mode::serve);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return m_port; }
    // "https://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path = "/") const;
    void handle(Handler handler);
    std::vector<RecordedRequest> requests() const;
    int connections() const { return m_connections.load(); }
    // Stops accepting, closes every connection and joins the threads.
    void stop();

private:
    void accept_loop();
    void serve(int fd);
    bool wait_or_stop(std::chrono::milliseconds delay);

    struct Tls;
    std::unique_ptr<Tls> m_tls;
    Mode m_mode;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_running{true};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_stop_cv;
    Handler m_handler;
    std::vector<RecordedRequest> m_requests;
    std::vector<int> m_open_fds;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

// An address from the documentation range (203.0.113.0/24): looks public, is
// never routed, and stands for a test host name.
std::string public_looking_address(int n);

// Installs a test network for the life of the scope: clients trust only the
// authority, and the routed names and addresses reach the local servers.
class Network {
public:
    explicit Network(const Authority& authority);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // `host`, on `port`, resolves to a public-looking address that leads to the server.
    Network& route_host(const std::string& host, const Server& server, std::uint16_t port = 443);
    // A connection to this exact address and port leads to the server.
    Network& route_address(const std::string& address, std::uint16_t port, const Server& server);
    // The address that `host` resolves to in this network.
    std::optional<std::string> address_of(const std::string& host) const;

private:
    void apply();
    net::TestNetwork m_network;
    int m_next_address = 10;
};

}  // namespace tessel::test_net
