#pragma once
// A plain (non-recursive) POSIX mutex: locking it twice from one thread deadlocks.

#include <pthread.h>

#include "base/threads/win32SyncObject.h"

class conditionVariable;

namespace Wexo_namespace {

class mutex : public Win32SyncObject {
public:
    mutex();                                     // "Could not create mutex"
    ~mutex() override;
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void lock();                                 // "Could not lock mutex"
    void unlock();                               // "Could not unlock mutex"
    // -1: block until locked; 0: one try; 100 or more: one try per 100 ms, ms / 100 tries.
    // 1 to 99 and other negative values try once. "Could not trylock mutex"
    bool tryLock(int ms);

    void wait() override { lock(); }
    bool waitTimeout(unsigned ms) override { return tryLock(static_cast<int>(ms)); }

private:
    friend class ::conditionVariable;
    pthread_mutex_t m_mutex;
};

} // namespace Wexo_namespace
