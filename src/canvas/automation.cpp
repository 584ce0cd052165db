#include "canvas/automation.hpp"

#include <string>

#include "core/ascii.hpp"
#include "core/institution.hpp"
#include "net_guard/text.hpp"
#include "net_guard/url.hpp"

namespace tessel::canvas {
namespace {

std::string value_of(const EnvReader& env, const char* name) {
    const char* v = env(name);
    return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

Result<std::optional<net::TestNetwork>> automation_network(const EnvReader& env) {
    const std::string origin = value_of(env, "TESSEL_E2E_CANVAS");
    if (origin.empty()) return std::optional<net::TestNetwork>{};
    auto url = net_guard::parse(origin);
    // Only the loopback: the hook must not become a way to send the token elsewhere.
    if (!url || url->scheme != "https" || url->bare_host() != "127.0.0.1" || !url->port || url->path != "/" ||
        url->query || !url->username.empty() || url->password) {
        return fail("TESSEL_E2E_CANVAS must be https://127.0.0.1:<port>");
    }
    const std::string ca = value_of(env, "TESSEL_E2E_CANVAS_CA");
    if (ca.empty()) return fail("TESSEL_E2E_CANVAS_CA must name the test authority's certificate");

    net::TestNetwork network;
    network.ca_file = ca;
    std::string hosts = value_of(env, "TESSEL_E2E_CANVAS_HOSTS");
    if (hosts.empty()) hosts = institution::CANVAS_HOST;
    int n = 0;
    std::size_t start = 0;
    while (start <= hosts.size()) {
        std::size_t end = hosts.find(',', start);
        if (end == std::string::npos) end = hosts.size();
        const std::string host = ascii::lower(net_guard::trim_unicode(std::string_view(hosts).substr(start, end - start)));
        start = end + 1;
        if (host.empty()) continue;
        if (net_guard::is_ip_literal(host)) return fail("TESSEL_E2E_CANVAS_HOSTS takes host names, not addresses");
        if (n >= 50) return fail("TESSEL_E2E_CANVAS_HOSTS names too many hosts");
        // Addresses outside every refused range, so the calendar fetch's
        // public-address rule passes them as it would a real server's; the
        // socket hook leads exactly these to the stand-in and refuses every
        // other address, so nothing leaves the machine.
        const std::string address = "100.128.0." + std::to_string(200 + n++);
        network.names.emplace_back(host, address);
        network.routes.push_back(net::TestRoute{address, 443, *url->port});
    }
    if (network.names.empty()) return fail("TESSEL_E2E_CANVAS_HOSTS names no host");
    return std::optional<net::TestNetwork>(std::move(network));
}

}  // namespace tessel::canvas
