/*
 * Wraps a pthread condition variable and turns failing calls into exceptions, except in the
 * destructor. Both waits need the mutex locked by the caller, release it while sleeping and hold
 * it again on return. They may also wake without a signal, so callers test their own condition in
 * a loop.
 */
#include "base/threads/conditionVariable.h"

#include <errno.h>
#include <time.h>

#include <stdexcept>

conditionVariable::conditionVariable() {
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) throw std::runtime_error("Could not create conditionVariable");
    const bool ok = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                    pthread_cond_init(&m_cond, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!ok) throw std::runtime_error("Could not create conditionVariable");
}

conditionVariable::~conditionVariable() { pthread_cond_destroy(&m_cond); }

void conditionVariable::signal() {
    if (pthread_cond_signal(&m_cond) != 0) throw std::runtime_error("Could not signal condition variable");
}

void conditionVariable::broadcast() {
    if (pthread_cond_broadcast(&m_cond) != 0)
        throw std::runtime_error("Could not broadcast on condition variable");
}

void conditionVariable::wait(Wexo_namespace::mutex& m) {
    if (pthread_cond_wait(&m_cond, &m.m_mutex) != 0)
        throw std::runtime_error("Could not wait on condition variable");
}

int conditionVariable::timedWait(Wexo_namespace::mutex& m, int ms) {
    if (ms < 0) ms = 0;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // The nanosecond part must stay below one second, so the excess is carried. With ms 1500 and
    // tv_nsec 700000000, ns is 1200000000: tv_sec grows by 1 + 1 and tv_nsec becomes 200000000.
    const long long ns = static_cast<long long>(deadline.tv_nsec) + static_cast<long long>(ms % 1000) * 1000000LL;
    deadline.tv_sec += ms / 1000 + static_cast<time_t>(ns / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
    const int r = pthread_cond_timedwait(&m_cond, &m.m_mutex, &deadline);
    if (r == 0) return 1;
    if (r == ETIMEDOUT) return 0;
    throw std::runtime_error("timedWait error");
}
