#pragma once
// Wakes a thread that waits for a change of shared state held under other locks. A waiter notes the
// generation, checks the state, and waits only while no change was announced since it noted it, so
// no announcement is lost; the time-out bounds every wait, so flags set elsewhere are still seen.

#include <cstdint>

#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"

class wakeSignal {
public:
    uint64_t generation();
    // announces a change to every waiter
    void notify();
    // returns at the next announcement after the noted generation, or after the time-out
    void waitPast(uint64_t noted, int milliseconds);

private:
    Wexo_namespace::mutex m_lock;
    conditionVariable m_changed;
    uint64_t m_generation = 0;
};
