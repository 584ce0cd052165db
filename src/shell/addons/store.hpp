#pragma once
// The key-value store add-on: one flat JSON object per file in the app-data
// folder, read once per run, kept in memory and saved whole on request,
// compactly and atomically, so a reader of the file never sees half a save.
// Each store has its own lock, and the shell runs the calls off the window's
// thread, one store's in the order they came.
#include <filesystem>
#include <deque>
#include <functional>
#include <map>
#include <memory>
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

    // The same, through `runner` (a thread pool), answering through `done`.
    // Calls to one store run one after another in the order they came.
    void run_async(std::string_view command, const Json& args,
                   const std::function<void(std::function<void()>)>& runner,
                   std::function<void(const Result<Json>&)> done);

    // The file a store name stands for, after the name rules.
    Result<std::filesystem::path> file_of(std::string_view name) const;

private:
    struct Entry {
        std::mutex mutex;
        bool loaded = false;
        OrderedJson values = OrderedJson::object();
        // What changed since the values last matched the file, so that a
        // save the disk refuses puts the values back as they were: a refused
        // value must not ride along with the next save. Per key, the value
        // before its first change (none: the key was absent); after a clear,
        // the whole object as the file held it.
        std::map<std::string, std::optional<OrderedJson>> before;
        std::optional<OrderedJson> before_clear;
        void note_change(const std::string& key);
        void note_clear();
        void settled();
        void roll_back();
    };
    struct Queue {
        std::deque<std::function<void()>> jobs;
        bool running = false;
    };
    std::shared_ptr<Entry> entry(const std::string& name);
    Result<void> load_locked(Entry& entry, const std::string& name);
    Result<OrderedJson> read_file(const std::filesystem::path& file) const;
    void drain(const std::string& name);

    std::optional<std::filesystem::path> m_folder;
    std::function<bool(const std::filesystem::path&)> m_denied;
    // Guards the map alone; each store's values are under the store's own lock.
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Entry>> m_stores;
    std::mutex m_queue_mutex;
    std::map<std::string, Queue> m_queues;
};

}  // namespace tessel::shell::addons
