#pragma once
// One thread waiting on several events at once: each event it registers with wakes it when set, so a
// wait over a list of events sleeps instead of testing them every millisecond.

#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"

class eventWaiter {
public:
    eventWaiter() = default;
    eventWaiter(const eventWaiter&) = delete;
    eventWaiter& operator=(const eventWaiter&) = delete;

    // called by an event's set, under that event's lock
    void notify();
    // forgets earlier notifications: call before testing the events, so a set after the test still wakes
    void rearm();
    // true once notified since the last rearm; waits at most ms milliseconds (-1: no limit)
    bool waitNotified(int ms);

private:
    Wexo_namespace::mutex m_lock;
    conditionVariable m_condition;
    bool m_notified = false; // guarded by m_lock
};
