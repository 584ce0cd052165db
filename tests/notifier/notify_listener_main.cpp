// The notification stand-in as a program, for the end-to-end tests: it takes
// the notification name on the session bus, prints "ready" once it has it,
// and appends one JSON line per notification to the file it is given. With
// --silent it takes every call and never answers, as a hung service would.
#include <cstdio>
#include <csignal>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/notify_listener.hpp"

namespace {
volatile std::sig_atomic_t g_stop = 0;
}

int main(int argc, char** argv) {
    const bool silent = argc == 3 && std::string(argv[1]) == "--silent";
    if (argc != 2 && !silent) {
        std::fprintf(stderr, "usage: %s [--silent] <record-file>\n", argv[0]);
        return 2;
    }
    const std::string path = argv[argc - 1];
    tessel::stand_in::NotifyListener listener;
    listener.silent = silent;
    listener.on_shown = [path](const tessel::stand_in::ShownNotification& n) {
        std::ofstream out(path, std::ios::app);
        out << nlohmann::json{{"app", n.app}, {"summary", n.summary}, {"body", n.body}}.dump() << '\n';
    };
    if (auto failure = tessel::stand_in::NotifyListener::start(listener)) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        return 1;
    }
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::printf("ready\n");
    std::fflush(stdout);
    while (!g_stop) pause();
    return 0;
}
