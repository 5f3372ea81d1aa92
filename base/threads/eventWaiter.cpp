/*
 * Remembers a notification in a flag under its own lock, so a notify that comes between rearm and
 * waitNotified makes the wait return at once.
 */
#include "base/threads/eventWaiter.h"

#include "base/threads/stackLock.h"

void eventWaiter::notify() {
    stackLock guard(m_lock);
    m_notified = true;
    m_condition.signal();
}

void eventWaiter::rearm() {
    stackLock guard(m_lock);
    m_notified = false;
}

bool eventWaiter::waitNotified(int ms) {
    stackLock guard(m_lock);
    if (ms < 0) {
        while (!m_notified) m_condition.wait(m_lock);
        return true;
    }
    if (!m_notified && ms > 0) m_condition.timedWait(m_lock, ms);
    return m_notified;
}
