#include <gtest/gtest.h>

#include <map>
#include <string>

#include "canvas/automation.hpp"
#include "canvas/canvas.hpp"
#include "canvas_fixture.hpp"

using namespace tessel;

namespace {

using Env = std::map<std::string, std::string>;

Result<std::optional<net::TestNetwork>> from(const Env& env) {
    return canvas::automation_network([&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

std::string outcome(const Env& env) {
    auto r = from(env);
    if (!r) return r.error().message;
    if (!*r) return "none";
    std::string out;
    for (std::size_t i = 0; i < (*r)->names.size(); ++i) {
        const auto& route = (*r)->routes[i];
        out += (*r)->names[i].first + "->" + std::to_string(route.port) + ">" + std::to_string(route.loopback_port) + " ";
    }
    return out;
}

}  // namespace

TEST(CanvasStandIn, LeadsOnlyNamedHostsToALoopbackStandIn) {
    const std::string ca = "/tmp/ca.pem";
    struct Case {
        Env env;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "none"},
        {{{"TESSEL_E2E_CANVAS", ""}}, "none"},
        {{{"TESSEL_E2E_CANVAS", "https://127.0.0.1:4443"}, {"TESSEL_E2E_CANVAS_CA", ca}},
         "canvas.harbourside.edu.au->443>4443 "},
        {{{"TESSEL_E2E_CANVAS", "https://127.0.0.1:4443/"},
          {"TESSEL_E2E_CANVAS_CA", ca},
          {"TESSEL_E2E_CANVAS_HOSTS", " Canvas.Harbourside.edu.au, files.s3.amazonaws.com ,"}},
         "canvas.harbourside.edu.au->443>4443 files.s3.amazonaws.com->443>4443 "},
        {{{"TESSEL_E2E_CANVAS", "https://127.0.0.1:4443"}}, "TESSEL_E2E_CANVAS_CA must name the test authority's certificate"},
        {{{"TESSEL_E2E_CANVAS", "https://10.0.0.5:4443"}, {"TESSEL_E2E_CANVAS_CA", ca}}, "TESSEL_E2E_CANVAS must be https://127.0.0.1:<port>"},
        {{{"TESSEL_E2E_CANVAS", "http://127.0.0.1:4443"}, {"TESSEL_E2E_CANVAS_CA", ca}}, "TESSEL_E2E_CANVAS must be https://127.0.0.1:<port>"},
        {{{"TESSEL_E2E_CANVAS", "https://127.0.0.1"}, {"TESSEL_E2E_CANVAS_CA", ca}}, "TESSEL_E2E_CANVAS must be https://127.0.0.1:<port>"},
        {{{"TESSEL_E2E_CANVAS", "https://127.0.0.1:4443/api"}, {"TESSEL_E2E_CANVAS_CA", ca}}, "TESSEL_E2E_CANVAS must be https://127.0.0.1:<port>"},
        {{{"TESSEL_E2E_CANVAS", "https://127.0.0.1:4443"}, {"TESSEL_E2E_CANVAS_CA", ca}, {"TESSEL_E2E_CANVAS_HOSTS", "1.2.3.4"}},
         "TESSEL_E2E_CANVAS_HOSTS takes host names, not addresses"},
        {{{"TESSEL_E2E_CANVAS", "https://127.0.0.1:4443"}, {"TESSEL_E2E_CANVAS_CA", ca}, {"TESSEL_E2E_CANVAS_HOSTS", " , "}},
         "TESSEL_E2E_CANVAS_HOSTS names no host"},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
        EXPECT_EQ(outcome(c.env), c.expected) << label;
    }
}

// The network it makes carries a real request to the configured Canvas host,
// with the production host checks untouched.
TEST(CanvasStandIn, CarriesCanvasRequestsToTheStandIn) {
    auto& authority = canvas_test::authority();
    test_net::Server server(authority.issue({institution::CANVAS_HOST}));
    server.handle([](const test_net::RecordedRequest&) { return test_net::Reply::json(200, "while(1);[1]"); });
    auto network = from({{"TESSEL_E2E_CANVAS", "https://127.0.0.1:" + std::to_string(server.port())},
                         {"TESSEL_E2E_CANVAS_CA", authority.ca_file().string()}});
    ASSERT_TRUE(network && *network);
    net::set_test_network(**network);
    auto response = canvas::request("t", "GET", "/api/v1/courses", {}, *canvas::parse_base_url(institution::CANVAS_BASE_URL));
    net::set_test_network(std::nullopt);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, OrderedJson::parse("[1]"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer t");
}
