#pragma once
// The key-value store add-on: one flat JSON object per file in the app-data
// folder, read once per run, kept in memory and saved whole on request,
// atomically, so a reader of the file never sees half a save.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tessel::shell::addons {

class StoreRegistry {
public:
    // folder: the app-data folder (none: every call fails). denied: files the
    // page may not reach through the file access are not stores either.
    StoreRegistry(std::optional<std::filesystem::path> folder,
                  std::function<bool(const std::filesystem::path&)> denied);

    // Runs one store command ("load", "get", "set", ...) with the page's
    // arguments ({path, key, value}); the answer is the command's JSON result.
    Result<Json> run(std::string_view command, const Json& args);

    // The file a store name stands for, after the name rules.
    Result<std::filesystem::path> file_of(std::string_view name) const;

private:
    struct Entry {
        OrderedJson values = OrderedJson::object();
    };
    Result<Entry*> open_locked(const std::string& name);
    Result<OrderedJson> read_file(const std::filesystem::path& file) const;

    std::optional<std::filesystem::path> m_folder;
    std::function<bool(const std::filesystem::path&)> m_denied;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_stores;
};

}  // namespace tessel::shell::addons
