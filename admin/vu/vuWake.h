#pragma once
// The one wait of a VU client thread: until its socket is ready, a time has passed, its owner wakes it
// or the process stops. Nothing polls on a timer.

#include <memory>

#include "base/util/stopFlag.h"

class vuWake {
public:
    enum class result { ready, timedOut, woken };

    vuWake();
    ~vuWake();
    vuWake(const vuWake&) = delete;
    vuWake& operator=(const vuWake&) = delete;

    // any thread; a wake given while nobody waits ends the next wait
    void wake();
    // socket -1 waits for the time or a wake only; ms -1 waits without a limit. woken also at a stop
    // of the process, and after one every wait returns woken at once.
    result wait(int socket, short events, int ms);

private:
    int m_fd;
    std::unique_ptr<stopWakeRegistration> m_stopWake;
};
