// The notes index benchmark's change journal: the file-access add-on's own
// journal, driven over standard input and output one line at a time, so the
// benchmark's Node stand-in of the page's file access pays what the app pays
// (the native watcher on a thread of its own, a round trip per take).
//   start <folder>  ->  {"id": n} or {"err": "..."}
//   take <id>       ->  {"complete": .., "ended": .., "paths": [...]} or {"err": "..."}
//   stop <id>       ->  {}
// The folder's parent stands in for the Documents folder, which the file
// scope grants.
#include <iostream>
#include <string>

#include "manifest/grants.hpp"
#include "shell/addons/fs_access.hpp"

using namespace tessel;
using namespace tessel::shell::addons;

int main() {
    std::unique_ptr<FileScope> scope;
    std::unique_ptr<Watchers> watchers;
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
        Json answer = Json::object();
        if (verb == "start") {
            Folders folders;
            folders.documents = std::filesystem::path(arg).parent_path();
            watchers.reset();
            scope = std::make_unique<FileScope>(manifest::grants().global_scopes.at("fs"), folders, std::nullopt);
            watchers = std::make_unique<Watchers>(*scope);
            auto id = watchers->start_journal(Json{{"path", arg}});
            answer = id ? Json{{"id", *id}} : Json{{"err", id.error().message}};
        } else if (verb == "take" && watchers) {
            auto taken = watchers->take(std::stoull(arg));
            answer = taken ? *taken : Json{{"err", taken.error().message}};
        } else if (verb == "stop" && watchers) {
            (void)watchers->stop(std::stoull(arg));
        } else {
            answer = Json{{"err", "unknown request"}};
        }
        std::cout << answer.dump() << '\n' << std::flush;
    }
    return 0;
}
