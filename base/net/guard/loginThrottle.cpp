/*
 * Keeps one record per client address, holding its recent failures and the delay its next attempt
 * will get. An attempt is answered with the delay set by the attempts before it, and only then
 * changes the record for the next one. Lapsed records go when their address returns or when a full
 * table needs room.
 */
#include "loginThrottle.h"

#include <algorithm>

loginThrottle::loginThrottle() : loginThrottle(limits{}) {}

loginThrottle::loginThrottle(limits bounds) : m_limits(bounds) {}

void loginThrottle::forgetOld(record& entry, clock::time_point now) const {
    while (!entry.failures.empty() && now - entry.failures.front() >= m_limits.window)
        entry.failures.pop_front();
}

// Drops the records whose quiet time is over first; a live one is given up only when that frees no
// place.
void loginThrottle::makeRoom(clock::time_point now) {
    for (auto it = m_records.begin(); it != m_records.end();) {
        if (now - it->second.lastAttempt >= m_limits.quietReset)
            it = m_records.erase(it);
        else
            ++it;
    }
    if (m_records.size() < m_limits.maxAddresses)
        return;
    auto quietest = std::min_element(m_records.begin(), m_records.end(), [](const auto& a, const auto& b) {
        return a.second.lastAttempt < b.second.lastAttempt;
    });
    if (quietest != m_records.end())
        m_records.erase(quietest);
}

loginThrottle::clock::duration loginThrottle::answerDelay(const std::string& address, bool succeeded,
                                                          clock::time_point now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_records.find(address);
    if (found != m_records.end() && now - found->second.lastAttempt >= m_limits.quietReset) {
        m_records.erase(found);
        found = m_records.end();
    }
    if (found == m_records.end()) {
        // A success from an unknown address leaves no record, so ordinary logins take no room in
        // the table.
        if (succeeded)
            return clock::duration::zero();
        if (m_records.size() >= m_limits.maxAddresses)
            makeRoom(now);
        found = m_records.emplace(address, record{}).first;
    }
    record& entry = found->second;
    forgetOld(entry, now);
    entry.lastAttempt = now;

    const clock::duration delay = entry.nextDelay;
    if (succeeded) {
        m_records.erase(found);
        return delay;
    }
    entry.failures.push_back(now);
    // the table per address stays small: only the count within the window matters
    while (entry.failures.size() > m_limits.freeFailures + 1)
        entry.failures.pop_front();
    // With the default limits the fifth failure is still answered at once but sets 1 s; the
    // following attempts wait 1, 2, 4, 8, 16 and then 30 s. Failures ageing out of the window do
    // not lower a delay once set.
    if (entry.nextDelay > clock::duration::zero())
        entry.nextDelay = std::min(entry.nextDelay * 2, m_limits.longestDelay);
    else if (entry.failures.size() >= m_limits.freeFailures)
        entry.nextDelay = m_limits.firstDelay;
    return delay;
}

unsigned loginThrottle::recentFailures(const std::string& address, clock::time_point now) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_records.find(address);
    if (found == m_records.end())
        return 0;
    unsigned count = 0;
    for (const auto& when : found->second.failures)
        if (now - when < m_limits.window)
            ++count;
    return count;
}
