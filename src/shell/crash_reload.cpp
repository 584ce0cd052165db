#include "shell/crash_reload.hpp"

#include <algorithm>

namespace tessel::shell {

CrashReload::Step CrashReload::crashed(Clock now) {
    if (m_retry_at) return Step::wait;
    std::erase_if(m_reloads, [&](Clock at) { return now - at > m_spell; });
    if (m_reloads.size() >= RELOADS_PER_SPELL) {
        // A whole spell from now, not from the oldest reload: that one may be
        // about to leave the spell, and the window would say why it stopped
        // only to take it back at once.
        m_retry_at = now + m_spell;
        return Step::give_up;
    }
    m_reloads.push_back(now);
    return Step::reload;
}

void CrashReload::retried() {
    m_retry_at.reset();
    m_reloads.clear();
}

}  // namespace tessel::shell
