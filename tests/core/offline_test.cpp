// Running a program cut off from the network: what a program inside sees, and
// the refusal when no way of cutting it off works.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/offline.hpp"
#include "core/process.hpp"

namespace tessel::offline {
namespace {

using namespace std::chrono_literals;

TEST(Offline, ReadsTheDeviceNamesOfAListing) {
    const std::string listing =
        "Inter-|   Receive                            |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n"
        "    lo:     120       2    0    0    0     0          0         0      120\n"
        "  eth0: 9393 83 0 0 0 0 0 0 2929 20 0 0 0 0 0 0\n"
        "wlp2s0:1 2 3\n";
    EXPECT_EQ(interfaces(listing), (std::vector<std::string>{"lo", "eth0", "wlp2s0"}));
    EXPECT_EQ(interfaces(""), std::vector<std::string>{});
}

TEST(Offline, NoWorkingWayMeansNoRunAndOneSentence) {
    const std::vector<std::vector<Wrapper>> cases = {
        {},
        // Not installed.
        {{"/nonexistent/bwrap", {"--unshare-net", "--"}}},
        // Starts the program, but with the network still there.
        {{"/usr/bin/env", {}}},
        // Fails outright.
        {{"/bin/false", {}}},
    };
    for (const auto& candidates : cases) {
        auto cut = isolate({"/bin/true", {}}, candidates);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().message, NO_ISOLATION);
    }
}

// Listens on 127.0.0.1 and counts the connections made to it.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 8);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd); }
    int accepted() {
        int n = 0;
        for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0; ++n) ::close(c);
        return n;
    }
};

// Each way that works on this machine, on its own, and the one chosen.
TEST(Offline, AProgramInsideSeesOnlyALoopbackOfItsOwn) {
    std::vector<std::vector<Wrapper>> ways;
    for (const auto& wrapper : wrappers())
        if (isolate({"/bin/true", {}}, {wrapper})) ways.push_back({wrapper});
    if (ways.empty()) GTEST_SKIP() << NO_ISOLATION;
    ways.push_back(wrappers());
    process::Options o;
    o.capture_error = true;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.size() == 1 ? way[0].program : "the chosen way");
        auto cut = isolate({"/bin/sh", {"-c", "exec cat /proc/self/net/dev >&2"}}, way);
        ASSERT_TRUE(cut);
        auto ran = process::run(cut->program, cut->args, o);
        ASSERT_TRUE(ran && ran->exit_status == 0);
        EXPECT_EQ(interfaces(ran->error_output), std::vector<std::string>{"lo"});

        // The same connection to a listener on the loopback out here: refused
        // from inside, made from outside.
        Listener listener;
        const std::vector<std::string> connect = {"-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port)};
        auto inside = isolate({"/bin/bash", connect}, way);
        ASSERT_TRUE(inside);
        auto refused = process::run(inside->program, inside->args, o);
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->exit_status, 0);
        EXPECT_EQ(listener.accepted(), 0);
        auto made = process::run("/bin/bash", connect, o);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->exit_status, 0);
        EXPECT_EQ(listener.accepted(), 1);
    }
}

}  // namespace
}  // namespace tessel::offline
