#pragma once
// What a command sees of the transport between a page and the native half.
// The shell implements these; tests implement recording versions.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tessel::bridge {

// A page-side Channel object arrives among the arguments as {"__channel": id}.
inline constexpr const char* CHANNEL_KEY = "__channel";

// Messages to one page-side Channel, delivered in order. send() fails once the
// page is gone, so a long stream can stop early.
class Channel {
public:
    virtual ~Channel() = default;
    virtual Result<void> send(const Json& message) = 0;
    // A message whose keys the page must see in the order they stand here.
    virtual Result<void> send_ordered(const OrderedJson& message) { return send(Json(message)); }
};

// Settles one call exactly once, from any thread. Later calls are ignored.
class Reply {
public:
    virtual ~Reply() = default;
    virtual void resolve(Json value) = 0;
    virtual void resolve_bytes(std::vector<std::uint8_t> bytes) = 0;
    // A value whose key order matters to the page (records with a fixed order).
    // Its nesting is bounded by what the command read, so the round trip stays shallow.
    virtual void resolve_ordered(const OrderedJson& value) { resolve(Json::parse(value.dump())); }
    virtual void reject(std::string message) = 0;
};

// One page load of a window: it ends for good when the window shows another
// document (a reload, a navigation, a crash) or closes. What the page started
// and only the page can stop (a folder watch) registers here to end with it.
class PageLife {
public:
    // Runs `fn` once the page ends, at once when it has ended already; the
    // token drops it again. `fn` runs with this page's lock held, so once
    // drop() returns it is neither running nor due.
    std::uint64_t when_gone(std::function<void()> fn) {
        std::unique_lock lock(m_mutex);
        if (m_gone) {
            fn();
            return 0;
        }
        m_due.emplace(++m_next, std::move(fn));
        return m_next;
    }
    void drop(std::uint64_t token) {
        std::lock_guard lock(m_mutex);
        m_due.erase(token);
    }
    // Called by the shell when the page goes; later calls do nothing.
    void end() {
        std::lock_guard lock(m_mutex);
        if (m_gone) return;
        m_gone = true;
        // Taken out one at a time: a function may drop others (its own included) as it runs.
        while (!m_due.empty()) {
            auto fn = std::move(m_due.begin()->second);
            m_due.erase(m_due.begin());
            fn();
        }
    }
    bool gone() const {
        std::lock_guard lock(m_mutex);
        return m_gone;
    }

private:
    mutable std::recursive_mutex m_mutex;
    bool m_gone = false;
    std::uint64_t m_next = 0;
    std::map<std::uint64_t, std::function<void()>> m_due;
};

struct Invocation {
    std::string name;
    Json args;               // the call's one argument object (may be null when none was given)
    std::string raw_args;    // the same as the page sent it, for readers stricter than Json (duplicate keys)
    std::string label;       // label of the calling window
    // Opens the page-side channel with this id in the calling web view.
    std::function<std::shared_ptr<Channel>(std::uint64_t id)> open_channel;
    // The page load the call came from; absent where no page is (tests, the shell's own calls).
    std::shared_ptr<PageLife> page;
};

}  // namespace tessel::bridge
