// How much the Claude relay adds between the server writing an event and the
// page's channel receiving it, and how many events a second it carries on a
// long stream. The stream comes from a local HTTPS server over loopback.
#include <benchmark/benchmark.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "claude/claude.hpp"
#include "claude/sse.hpp"
#include "net/client.hpp"
#include "platform/fake/keychain_fake.hpp"
#include "secrets/secrets.hpp"
#include "support/test_net.hpp"

using namespace tessel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* HOST = "api.claude.bench";
constexpr const char* ADDRESS = "203.0.113.77";

std::string delta_event(std::size_t i) {
    return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"word " +
           std::to_string(i) + " of the answer \"}}\n\n";
}

// Receives the relay's messages and notes when each arrived.
class TimingChannel final : public bridge::Channel {
public:
    explicit TimingChannel(std::size_t expected) { m_times.reserve(expected + 2); }
    Result<void> send(const Json&) override {
        {
            std::lock_guard lock(m_mutex);
            m_times.push_back(Clock::now());
        }
        m_cv.notify_all();
        return {};
    }
    bool wait_for_count(std::size_t n) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_times.size() >= n; });
    }
    std::vector<Clock::time_point> times() {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Clock::time_point> m_times;
};

// One-connection-at-a-time HTTPS server that writes the events itself, so it
// knows the instant each one left.
class StreamServer {
public:
    StreamServer(const test_net::Authority& authority) {
        std::signal(SIGPIPE, SIG_IGN);
        const auto identity = authority.issue({HOST});
        m_ctx = SSL_CTX_new(TLS_server_method());
        BIO* cert = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
        X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
        BIO* key = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
        EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
        if (x == nullptr || k == nullptr || SSL_CTX_use_certificate(m_ctx, x) != 1 || SSL_CTX_use_PrivateKey(m_ctx, k) != 1) {
            throw std::runtime_error("server identity");
        }
        X509_free(x);
        EVP_PKEY_free(k);
        BIO_free(cert);
        BIO_free(key);
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0) {
            throw std::runtime_error("listen");
        }
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~StreamServer() {
        ::close(m_listen);
        SSL_CTX_free(m_ctx);
    }
    std::uint16_t port() const { return m_port; }

    // Serves one request with `count` events. With `channel`, each event is
    // written only after the previous one reached it, and its write instant is
    // kept in `written`.
    void serve_one(std::size_t count, TimingChannel* channel, std::vector<Clock::time_point>* written) {
        int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0) return;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string in;
            char buf[8192];
            std::size_t head_end;
            while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                in.append(buf, static_cast<std::size_t>(n));
            }
            std::size_t want = 0;
            if (auto at = in.find("ontent-Length: "); at != std::string::npos && at < head_end) {
                want = std::stoul(in.substr(at + 15));
            }
            while (head_end != std::string::npos && in.size() < head_end + 4 + want) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                in.append(buf, static_cast<std::size_t>(n));
            }
            write(ssl, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
            for (std::size_t i = 0; i < count; ++i) {
                const std::string e = delta_event(i);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", e.size());
                const std::string chunk = size + e + "\r\n";
                if (channel != nullptr) written->push_back(Clock::now());
                if (!write(ssl, chunk)) break;
                if (channel != nullptr && !channel->wait_for_count(i + 1)) break;
            }
            write(ssl, "0\r\n\r\n");
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }

private:
    static bool write(SSL* ssl, const std::string& out) { return SSL_write(ssl, out.data(), static_cast<int>(out.size())) > 0; }
    SSL_CTX* m_ctx = nullptr;
    int m_listen = -1;
    std::uint16_t m_port = 0;
};

struct Setup {
    test_net::Authority authority;
    StreamServer server{authority};
    std::shared_ptr<platform::fake::FakeKeychain> keychain = std::make_shared<platform::fake::FakeKeychain>();
    Setup() {
        keychain->put(secrets::SERVICE, secrets::ANTHROPIC_API_KEY, "sk-ant-bench-key");
        secrets::use_keychain(keychain);
        net::TestNetwork network;
        network.ca_file = authority.ca_file();
        network.names.push_back({HOST, ADDRESS});
        network.routes.push_back(net::TestRoute{ADDRESS, 443, server.port()});
        net::set_test_network(network);
        claude::set_api_base(std::string("https://") + HOST);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

const Json& body() {
    static const Json b = {{"model", "claude-sonnet-5"}, {"max_tokens", 1024}, {"messages", Json::array()}};
    return b;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return 0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

void BM_RelayLatencyPerEvent(benchmark::State& state) {
    auto& s = setup();
    const auto events = static_cast<std::size_t>(state.range(0));
    std::vector<double> micros;
    for (auto _ : state) {
        auto channel = std::make_shared<TimingChannel>(events);
        std::vector<Clock::time_point> written;
        written.reserve(events);
        std::thread server([&] { s.server.serve_one(events, channel.get(), &written); });
        auto result = claude::claude_stream(body(), {}, channel);
        server.join();
        benchmark::DoNotOptimize(result);
        const auto received = channel->times();
        for (std::size_t i = 0; i < written.size() && i < received.size(); ++i) {
            micros.push_back(std::chrono::duration<double, std::micro>(received[i] - written[i]).count());
        }
    }
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["worst_us"] = percentile(micros, 1.0);
    state.counters["events"] = static_cast<double>(micros.size());
    std::printf("relay latency per event: median %.1f us, p99 %.1f us, worst %.1f us over %zu events\n",
                percentile(micros, 0.5), percentile(micros, 0.99), percentile(micros, 1.0), micros.size());
}
BENCHMARK(BM_RelayLatencyPerEvent)->Arg(500)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RelayLongStream(benchmark::State& state) {
    auto& s = setup();
    const auto events = static_cast<std::size_t>(state.range(0));
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < events; ++i) bytes += delta_event(i).size();
    for (auto _ : state) {
        auto channel = std::make_shared<TimingChannel>(events);
        std::thread server([&] { s.server.serve_one(events, nullptr, nullptr); });
        auto result = claude::claude_stream(body(), {}, channel);
        server.join();
        if (channel->times().size() != events + 1) state.SkipWithError("events were lost");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RelayLongStream)->Arg(20000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The parser alone, for comparison: a long stream fed in 1 KiB reads.
void BM_ParserOnly(benchmark::State& state) {
    std::string stream;
    for (std::size_t i = 0; i < 20000; ++i) stream += delta_event(i);
    for (auto _ : state) {
        claude::SseParser parser;
        std::size_t n = 0;
        for (std::size_t at = 0; at < stream.size(); at += 1024) {
            for (const auto& e : parser.push(std::string_view(stream).substr(at, 1024))) {
                n += claude::to_json(claude::to_channel_event(e).value()).size();
            }
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 20000));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ParserOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
