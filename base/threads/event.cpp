/*
 * Keeps a signalled flag under m_lock and offers two ways to learn of a set. Threads blocked in
 * waitForever or waitFor sleep on the condition and retest the flag; registered waiters are
 * notified through their own lock. For an auto-reset event, the first thread to see the flag
 * clears it, and the others go on waiting.
 */
#include "base/threads/event.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/threads/eventWaiter.h"
#include "base/threads/stackLock.h"

namespace {

// Rounds down to whole milliseconds, which is why waitFor adds 1: a 5 ms wait begun at 10.9 reads
// 10 and would otherwise end at 15, after 4.1 ms.
int64_t monotonicMillis() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

event::event(bool manualReset) : m_manualReset(manualReset) {}

void event::set() {
    stackLock guard(m_lock);
    m_signalled = true;
    m_condition.broadcast();
    // Notified while m_lock is held, so once removeWaiter returns no set can still be using that
    // waiter.
    for (eventWaiter* waiter : m_waiters) waiter->notify();
}

void event::addWaiter(eventWaiter* waiter) {
    stackLock guard(m_lock);
    m_waiters.push_back(waiter);
}

void event::removeWaiter(eventWaiter* waiter) {
    stackLock guard(m_lock);
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), waiter), m_waiters.end());
}

void event::reset() {
    stackLock guard(m_lock);
    m_signalled = false;
}

void event::waitForever() {
    stackLock guard(m_lock);
    while (!m_signalled) m_condition.wait(m_lock);
    if (!m_manualReset) m_signalled = false;
}

bool event::waitFor(unsigned ms) {
    if (ms == Win32SyncObject::infinite) {
        waitForever();
        return true;
    }
    stackLock guard(m_lock);
    // one deadline for the whole wait: wake-ups that find the event taken by another waiter
    // must not stretch it
    const int64_t deadline = monotonicMillis() + static_cast<int64_t>(ms) + 1;
    for (;;) {
        if (m_signalled) {
            if (!m_manualReset) m_signalled = false;
            return true;
        }
        const int64_t left = deadline - monotonicMillis();
        // The extra millisecond in the deadline leaves time over even for ms 0, so a pure test
        // needs its own check.
        if (ms == 0 || left <= 0) return false;
        m_condition.timedWait(m_lock, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    }
}

bool SetEvent(event& e) {
    try {
        e.set();
        return true;
    } catch (...) {
        return false;
    }
}

bool ResetEvent(event& e) {
    try {
        e.reset();
        return true;
    } catch (...) {
        return false;
    }
}
