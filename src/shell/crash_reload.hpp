#pragma once
// When a window whose web process ended unasked is loaded again. A browser
// shows the page again, and so does the shell; but a page that keeps bringing
// its process down would do so for ever, so within one spell only a few
// reloads are made. After that the window says why it stopped and waits out a
// spell of its own before it tries once more.
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace tessel::shell {

class CrashReload {
public:
    using Clock = std::chrono::milliseconds;  // a steady clock's reading
    static constexpr std::size_t RELOADS_PER_SPELL = 3;
    static constexpr Clock SPELL{std::chrono::minutes(2)};

    enum class Step {
        reload,   // load the page again where it was
        give_up,  // the limit is reached: say so in the window, try again at retry_at()
        wait,     // already given up: leave the window as it is until retry_at()
    };

    explicit CrashReload(Clock spell = SPELL) : m_spell(spell) {}

    // The window's web process ended at `now`.
    Step crashed(Clock now);
    // When a window that gave up is to be loaded again; none otherwise.
    std::optional<Clock> retry_at() const { return m_retry_at; }
    // The window was loaded again after giving up: the count starts afresh,
    // so a page that has come right is brought back after a later crash as
    // after the first one.
    void retried();
    // Crashes that led to a reload within the current spell.
    std::size_t reloads() const { return m_reloads.size(); }

private:
    Clock m_spell;
    std::vector<Clock> m_reloads;
    std::optional<Clock> m_retry_at;
};

}  // namespace tessel::shell
