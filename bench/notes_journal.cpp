// The notes index benchmark's change journal: the file-access add-on's own
// journal, driven over standard input and output one line at a time, so the
// benchmark's Node stand-in of the page's file access pays what the app pays
// (the native watcher on a thread of its own, a round trip per take).
//   start <folder>[\t<unlisted folder name>...]
//                   ->  {"id": n, "listings": {...} or null} or {"err": "..."}
//                       (the tree's listings as the add-on hands them back)
//   take <id>       ->  {"complete": .., "ended": .., "paths": [...]} or {"err": "..."}
//   stop <id>       ->  {}
// The folder's parent stands in for the Documents folder, which the file
// scope grants.
#include <iostream>
#include <string>
#include <vector>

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
            std::vector<std::string> parts;
            for (std::size_t at = 0;;) {
                const auto tab = arg.find('\t', at);
                parts.push_back(arg.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
                if (tab == std::string::npos) break;
                at = tab + 1;
            }
            const std::string folder = parts.front();
            Folders folders;
            folders.documents = std::filesystem::path(folder).parent_path();
            watchers.reset();
            scope = std::make_unique<FileScope>(manifest::grants().global_scopes.at("fs"), folders, std::nullopt);
            watchers = std::make_unique<Watchers>(*scope);
            Json unlisted(std::vector<std::string>(parts.begin() + 1, parts.end()));
            auto started = watchers->start_journal(Json{{"path", folder}, {"list", true}, {"unlisted", unlisted}});
            answer = started ? Json{{"id", started->id}, {"listings", std::move(started->listings)}}
                             : Json{{"err", started.error().message}};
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
