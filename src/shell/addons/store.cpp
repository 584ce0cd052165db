#include "shell/addons/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.hpp"

namespace tessel::shell::addons {
namespace fs = std::filesystem;
namespace {
// Between the two JSON flavours; text that is not UTF-8 cannot occur after a
// parse, and is replaced rather than thrown on if it ever does. Writing and
// reading recurse once per level: fine, since every value here came from a
// page or a file whose nesting was held to MAX_JSON_DEPTH.
Json plain(const OrderedJson& v) { return Json::parse(v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)); }
OrderedJson ordered(const Json& v) { return OrderedJson::parse(v.dump(-1, ' ', false, Json::error_handler_t::replace)); }

Result<void> write_store(const fs::path& file, const OrderedJson& values) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Compact: the file is for Tessel to read back, and indenting a large
    // value doubles what is written.
    return atomic_file::write(file, values.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}
}  // namespace

StoreRegistry::StoreRegistry(std::optional<fs::path> folder, std::function<bool(const fs::path&)> denied)
    : m_folder(std::move(folder)), m_denied(std::move(denied)) {}

Result<fs::path> StoreRegistry::file_of(std::string_view name) const {
    if (!m_folder) return fail("Tessel has no data folder to keep its store files in.");
    if (name.empty()) return fail("A store needs a file name.");
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return fail("The store name " + std::string(name) + " must be a plain file name.");
    fs::path file = *m_folder / std::string(name);
    const std::string refused = "Tessel keeps " + std::string(name) + " to itself.";
    if (m_denied && m_denied(file)) return fail(refused);
    // A link in the data folder is followed only to a file that is itself a
    // store's: inside the data folder and not one of the protected files,
    // the rules the file access applies to the same folder.
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(*m_folder, ec);
    if (ec) return fail("Tessel could not look up its data folder.");
    const fs::path resolved = fs::weakly_canonical(file, ec);
    if (ec) return fail("Tessel could not look up the store file " + std::string(name) + ".");
    const fs::path rel = resolved.lexically_relative(folder);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return fail(refused);
    if (m_denied && m_denied(resolved)) return fail(refused);
    return resolved;
}

Result<OrderedJson> StoreRegistry::read_file(const fs::path& file) const {
    // Without blocking and only a regular file: a FIFO in the folder must not
    // hold the thread. A link that appeared since the check is not followed.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return OrderedJson::object();
        return fail("Tessel could not read the store file " + file.filename().string() + ".");
    }
    std::string text;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[65536];
    while (ok) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return fail("Tessel could not read the store file " + file.filename().string() + ".");
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return OrderedJson::object();
    auto read = parse_json<OrderedJson>(text);
    if (!read)
        return fail("The store file " + file.filename().string() +
                    " is nested more than 256 levels deep, which Tessel does not read; it was left untouched.");
    OrderedJson parsed = std::move(*read);
    // A damaged file is left as it is for the student to recover rather than
    // replaced by an empty store on the next save.
    if (parsed.is_discarded() || !parsed.is_object())
        return fail("The store file " + file.filename().string() + " is damaged and was left untouched.");
    return parsed;
}

void StoreRegistry::Entry::note_change(const std::string& key) {
    // Only the first change since the file was matched matters; after a
    // clear the whole former object is kept already.
    if (before_clear || before.contains(key)) return;
    auto it = values.find(key);
    before.emplace(key, it == values.end() ? std::nullopt : std::optional<OrderedJson>(*it));
}

void StoreRegistry::Entry::note_clear() {
    if (before_clear) return;
    // The object as the file holds it: the current one with its changes undone.
    roll_back();
    before_clear = std::move(values);
}

void StoreRegistry::Entry::settled() {
    before.clear();
    before_clear.reset();
}

void StoreRegistry::Entry::roll_back() {
    if (before_clear) values = std::move(*before_clear);
    for (auto& [key, value] : before) {
        if (value) values[key] = std::move(*value);
        else values.erase(key);
    }
    settled();
}

std::shared_ptr<StoreRegistry::Entry> StoreRegistry::entry(const std::string& name) {
    std::lock_guard lock(m_mutex);
    auto& slot = m_stores[name];
    if (!slot) slot = std::make_shared<Entry>();
    return slot;
}

Result<void> StoreRegistry::load_locked(Entry& entry, const std::string& name) {
    if (entry.loaded) return {};
    auto file = file_of(name);
    if (!file) return std::unexpected(file.error());
    auto values = read_file(*file);
    if (!values) return std::unexpected(values.error());
    entry.values = std::move(*values);
    entry.loaded = true;
    return {};
}

void StoreRegistry::run_async(std::string_view command, const Json& args,
                              const std::function<void(std::function<void()>)>& runner,
                              std::function<void(const Result<Json>&)> done) {
    const std::string name = args.is_object() && args.contains("path") && args["path"].is_string()
                                 ? args["path"].get<std::string>()
                                 : std::string();
    auto job = [this, command = std::string(command), args, done = std::move(done)] { done(run(command, args)); };
    bool start = false;
    {
        std::lock_guard lock(m_queue_mutex);
        Queue& queue = m_queues[name];
        queue.jobs.push_back(std::move(job));
        if (!queue.running) queue.running = start = true;
    }
    if (start) runner([this, name] { drain(name); });
}

void StoreRegistry::drain(const std::string& name) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_queue_mutex);
            Queue& queue = m_queues[name];
            if (queue.jobs.empty()) {
                queue.running = false;
                return;
            }
            job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
        }
        job();
    }
}

Result<Json> StoreRegistry::run(std::string_view command, const Json& args) {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
        return fail("A store call needs the store's file name.");
    const std::string name = args["path"].get<std::string>();
    auto key = [&]() -> Result<std::string> {
        if (!args.contains("key") || !args["key"].is_string()) return fail("A store call needs a key.");
        return args["key"].get<std::string>();
    };
    if (command == "get_store") {
        std::shared_ptr<Entry> found;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_stores.find(name);
            if (it != m_stores.end()) found = it->second;
        }
        if (!found) return Json(false);
        std::lock_guard lock(found->mutex);
        return Json(found->loaded);
    }
    auto file = file_of(name);
    if (!file) return std::unexpected(file.error());
    std::shared_ptr<Entry> held = entry(name);
    std::lock_guard lock(held->mutex);
    if (command == "reload") {
        auto values = read_file(*file);
        if (!values) return std::unexpected(values.error());
        held->values = std::move(*values);
        held->loaded = true;
        held->settled();
        return Json(nullptr);
    }
    if (auto loaded = load_locked(*held, name); !loaded) return std::unexpected(loaded.error());
    OrderedJson& values = held->values;

    if (command == "load") return Json(nullptr);
    if (command == "get") {
        auto k = key();
        if (!k) return std::unexpected(k.error());
        auto it = values.find(*k);
        if (it == values.end()) return Json::array({nullptr, false});
        return Json::array({plain(*it), true});
    }
    if (command == "set" || command == "delete") {
        auto k = key();
        if (!k) return std::unexpected(k.error());
        // With "save", the change is saved at once and, when the disk refuses
        // it, undone on its own: changes of other writers that wait for their
        // own save stay in place for it, so no writer hears "saved" for a
        // value that the refusal of someone else's change took away.
        const bool save_now = args.contains("save") && args["save"].is_boolean() && args["save"].get<bool>();
        auto it = values.find(*k);
        const bool existed = it != values.end();
        std::optional<OrderedJson> prior;
        if (save_now && existed) prior = *it;
        const bool pending = held->before_clear || held->before.contains(*k);
        if (command == "set") {
            held->note_change(*k);
            values[*k] = args.contains("value") ? ordered(args["value"]) : OrderedJson(nullptr);
        } else if (existed) {
            held->note_change(*k);
            values.erase(it);
        }
        const Json answer = command == "set" ? Json(nullptr) : Json(existed);
        if (!save_now) return answer;
        if (auto written = write_store(*file, values); !written) {
            if (prior) values[*k] = std::move(*prior);
            else values.erase(*k);
            if (!pending) held->before.erase(*k);
            return std::unexpected(written.error());
        }
        held->settled();
        return answer;
    }
    if (command == "has") {
        auto k = key();
        if (!k) return std::unexpected(k.error());
        return Json(values.contains(*k));
    }
    if (command == "keys") {
        // The names alone: a large value is neither copied nor written out.
        Json out = Json::array();
        for (auto it = values.begin(); it != values.end(); ++it) out.push_back(it.key());
        return out;
    }
    if (command == "values" || command == "entries") {
        Json out = Json::array();
        for (auto& [k, v] : values.items()) {
            Json value = plain(v);
            if (command == "values") out.push_back(std::move(value));
            else out.push_back(Json::array({k, std::move(value)}));
        }
        return out;
    }
    if (command == "length") return Json(values.size());
    if (command == "clear" || command == "reset") {
        held->note_clear();
        values = OrderedJson::object();
        return Json(nullptr);
    }
    if (command == "save") {
        auto written = write_store(*file, values);
        if (!written) {
            // The student is told the change was not saved, so it is not kept
            // either: the store reads as the file does.
            held->roll_back();
            return std::unexpected(written.error());
        }
        held->settled();
        return Json(nullptr);
    }
    return fail("The store has no command " + std::string(command) + ".");
}

}  // namespace tessel::shell::addons
