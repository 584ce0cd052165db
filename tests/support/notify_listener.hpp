#pragma once
// A stand-in for the desktop's notification service: it takes the
// freedesktop notification name on the session bus (over a connection of its
// own, served on a thread of its own) and records every notification it is
// asked to show. Used by the native tests and, as a program, by the
// end-to-end tests.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessel::stand_in {

struct ShownNotification {
    std::string app;
    std::string summary;
    std::string body;
};

class NotifyListener {
public:
    // Takes the name; an error sentence when there is no session bus or the
    // name has an owner already.
    static std::optional<std::string> start(NotifyListener& listener);
    NotifyListener();
    ~NotifyListener();
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    // Waits until at least `count` notifications arrived or the limit passed.
    std::vector<ShownNotification> wait_for(std::size_t count, std::chrono::milliseconds limit);
    std::vector<ShownNotification> shown() const;

    // Whether the service says it reads markup in bodies ("body-markup"); set before start.
    bool markup = false;
    // A service that takes every call and never answers any (the notification
    // is still recorded); set before start. The calls are let go at the end.
    bool silent = false;

    // Called on the listener's thread for each notification (may be empty).
    std::function<void(const ShownNotification&)> on_shown;

    // Internal: called by the D-Bus method handler.
    void record(ShownNotification n);
    // Internal: a call the silent service holds on to.
    void hold(void* invocation);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ShownNotification> m_shown;
};

}  // namespace tessel::stand_in
