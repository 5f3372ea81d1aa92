#pragma once
// A POSIX condition variable used with a Wexo_namespace::mutex that the caller holds.
// Timed waits run on the monotonic clock, so setting the wall clock never stretches or cuts them.

#include <pthread.h>

#include "base/threads/mutex.h"

class conditionVariable {
public:
    conditionVariable();                          // "Could not create conditionVariable"
    ~conditionVariable();
    conditionVariable(const conditionVariable&) = delete;
    conditionVariable& operator=(const conditionVariable&) = delete;

    void signal();                                // "Could not signal condition variable"
    void broadcast();                             // "Could not broadcast on condition variable"
    void wait(Wexo_namespace::mutex& m);          // "Could not wait on condition variable"
    // 1 when woken, 0 when ms ran out; "timedWait error" otherwise
    int timedWait(Wexo_namespace::mutex& m, int ms);

private:
    pthread_cond_t m_cond;
};
