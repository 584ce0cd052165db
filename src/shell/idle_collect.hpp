#pragma once
// When the shell asks the web process to collect its heap. A page a student
// has left is garbage the engine collects only as it allocates more, so
// memory climbed round after round of pages until the pressure handler cut
// it back. A full collection costs the web process a moment, so it waits
// until the student has left a page and nothing has happened for a while:
// no input, no page message, nothing streamed to a page.
#include <chrono>
#include <optional>

namespace tessel::shell {

class IdleCollect {
public:
    using Clock = std::chrono::milliseconds;  // a steady clock's reading
    static constexpr Clock QUIET{5000};
    // The page is frozen while its heap is collected. After a collection
    // that took this long or longer, the next one waits REST_FACTOR times as
    // long again, so collections never hold the page for more than a small
    // share of the time on a machine where they are slow.
    static constexpr Clock SLOW{1000};
    static constexpr int REST_FACTOR = 20;
    static constexpr Clock LONGEST_REST{std::chrono::minutes(30)};

    // The window's page changed: what the old one held is now garbage.
    void page_left(Clock now);
    // Input, a message from a page or one delivered to it.
    void activity(Clock now);
    // The web process answered a collection (or went away), `took` after it
    // was asked: the one take_due() started, or one asked for otherwise,
    // whose cost counts towards the rest all the same.
    void collected(Clock now, Clock took);
    // The collection ended with no answer: the web process went away (a
    // crash mid-collection), or there was no page to ask. However long it
    // was out, it held no page that long, so it adds no rest: a new web
    // process collects as soon as it is quiet.
    void lost();

    // True when a collection should start now; it is then in flight until
    // collected(), and no other starts meanwhile.
    bool take_due(Clock now);
    // When to ask take_due() next; none while there is nothing to collect or
    // a collection is in flight.
    std::optional<Clock> next_check() const;

private:
    bool m_pending = false;
    bool m_in_flight = false;
    Clock m_last_activity{0};
    Clock m_not_before{0};
};

}  // namespace tessel::shell
