/*
 * Tracks a pending heap collection: page_left() marks one owed, activity() resets the quiet wait,
 * and take_due() starts it once quiet and rested.
 */
#include "shell/idle_collect.hpp"

#include <algorithm>

namespace tessel::shell {

void IdleCollect::page_left(Clock now) {
    m_pending = true;
    activity(now);
}

void IdleCollect::activity(Clock now) { m_last_activity = std::max(m_last_activity, now); }

void IdleCollect::collected(Clock now, Clock took) {
    m_in_flight = false;
    // A 2000 ms collection rests the next one 40000 ms; max keeps any longer rest already set.
    if (took >= SLOW) m_not_before = std::max(m_not_before, now + std::min(took * REST_FACTOR, LONGEST_REST));
}

void IdleCollect::lost() { m_in_flight = false; }

bool IdleCollect::take_due(Clock now) {
    if (!m_pending || m_in_flight || now - m_last_activity < QUIET || now < m_not_before) return false;
    m_pending = false;
    m_in_flight = true;
    return true;
}

std::optional<IdleCollect::Clock> IdleCollect::next_check() const {
    if (!m_pending || m_in_flight) return std::nullopt;
    return std::max(m_last_activity + QUIET, m_not_before);
}

}  // namespace tessel::shell
