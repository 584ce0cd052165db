#pragma once
// A test network for fetches that must reach public addresses only. The shared
// harness names hosts with documentation addresses, which the public-address
// rule refuses, so feed tests name their hosts here with addresses the rule
// accepts. Nothing leaves the machine: the socket hook rewrites exactly the
// routed addresses to the local server and refuses every other one.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ics/ics.hpp"
#include "net/client.hpp"
#include "support/test_net.hpp"

namespace tessel::feed_test {

// One test authority per test binary: making keys is the slow part.
inline test_net::Authority& authority() {
    static test_net::Authority a;
    return a;
}

// Outside every refused range (100.128.0.0 is the first address past the
// shared 100.64.0.0/10 block).
inline std::string public_address(int n) { return "100.128.0." + std::to_string(n); }

class FeedNetwork {
public:
    explicit FeedNetwork(const test_net::Authority& authority) {
        m_network.ca_file = authority.ca_file();
        apply();
    }
    ~FeedNetwork() {
        net::set_test_network(std::nullopt);
        ics::use_resolver({});
    }
    FeedNetwork(const FeedNetwork&) = delete;
    FeedNetwork& operator=(const FeedNetwork&) = delete;

    // The host resolves to the address (public or not).
    FeedNetwork& name(const std::string& host, const std::string& address) {
        m_network.names.emplace_back(host, address);
        apply();
        return *this;
    }
    // A connection to the address and port reaches the server.
    FeedNetwork& route(const std::string& address, const test_net::Server& server, std::uint16_t port = 443) {
        m_network.routes.push_back(net::TestRoute{address, port, server.port()});
        apply();
        return *this;
    }
    // Both at once.
    FeedNetwork& host(const std::string& host, const std::string& address, const test_net::Server& server,
                      std::uint16_t port = 443) {
        name(host, address);
        return route(address, server, port);
    }

private:
    void apply() { net::set_test_network(m_network); }
    net::TestNetwork m_network;
};

// A fresh app-data folder for the life of the scope.
class TempAppData {
public:
    TempAppData() {
        char templ[] = "/tmp/tessel-feed-XXXXXX";
        m_root = ::mkdtemp(templ);
        ::setenv("XDG_DATA_HOME", m_root.c_str(), 1);
    }
    ~TempAppData() {
        std::error_code ec;
        std::filesystem::permissions(folder(), std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_root, ec);
    }
    std::filesystem::path root() const { return m_root; }
    std::filesystem::path folder() const { return m_root / "com.fernwick.tessel"; }

private:
    std::filesystem::path m_root;
};

}  // namespace tessel::feed_test
