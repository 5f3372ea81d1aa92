#pragma once
// Wakes a thread that waits for a change of shared state held under other locks. A waiter notes the
// generation, checks the state (the stop flag among it), and waits only while no change was announced
// since it noted it, so no announcement is lost. A stop of the station is announced too, so a waiter
// needs no time-out to see it.

#include <cstdint>

#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"
#include "base/util/stopFlag.h"

class wakeSignal {
public:
    uint64_t generation();
    // announces a change to every waiter
    void notify();
    // returns at the next announcement after the noted generation
    void waitPast(uint64_t noted);
    // the same, or after at most that many milliseconds
    void waitPast(uint64_t noted, int milliseconds);

private:
    Wexo_namespace::mutex m_lock;
    conditionVariable m_changed;
    uint64_t m_generation = 0;
    // last: the registration ends before the members its wake uses
    stopWakeRegistration m_stopWake{[this] { notify(); }};
};
