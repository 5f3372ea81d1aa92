/*
 * Numbers the announcements under one lock, so a waiter who noted an older number does not sleep.
 */
#include "audio/decoders/live/wakeSignal.h"

#include "base/threads/stackLock.h"

uint64_t wakeSignal::generation()
{
    stackLock guard(m_lock);
    return m_generation;
}

void wakeSignal::notify()
{
    stackLock guard(m_lock);
    ++m_generation;
    m_changed.broadcast();
}

void wakeSignal::waitPast(uint64_t noted)
{
    stackLock guard(m_lock);
    // A condition variable may wake without cause, so the number is compared again after each
    // wake.
    while (m_generation == noted)
        m_changed.wait(m_lock);
}

void wakeSignal::waitPast(uint64_t noted, int milliseconds)
{
    stackLock guard(m_lock);
    if (m_generation == noted)
        m_changed.timedWait(m_lock, milliseconds);
}
