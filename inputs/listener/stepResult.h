#pragma once
// What one step of a connection's protocol asks of its listener: wake it when the socket is readable
// or writable, step it again within a time, or close it.

#include <cstdint>

struct stepResult {
    bool wantRead = false;
    bool wantWrite = false;
    bool wantClose = false;
    // {0, 0} asks for no timer
    int64_t timeoutSeconds = 0;
    int64_t timeoutMicroseconds = 0;

    bool hasTimer() const { return timeoutSeconds != 0 || timeoutMicroseconds != 0; }
    // microseconds of the timer; 0 without one
    int64_t timerMicroseconds() const { return timeoutSeconds * 1000000 + timeoutMicroseconds; }

    // stepped again at the next pass, with nothing to wake it early
    static stepResult runAgain() { return stepResult(); }
    static stepResult waitForRead()
    {
        stepResult r;
        r.wantRead = true;
        return r;
    }
    static stepResult waitForWrite()
    {
        stepResult r;
        r.wantWrite = true;
        return r;
    }
    static stepResult close()
    {
        stepResult r;
        r.wantClose = true;
        return r;
    }
    static stepResult timer(int64_t seconds, int64_t microseconds)
    {
        stepResult r;
        r.timeoutSeconds = seconds;
        r.timeoutMicroseconds = microseconds;
        return r;
    }
    static stepResult runAgainSoon() { return timer(0, 1); }
};
