#pragma once
// A waitable event. Manual reset: stays set until reset. Auto reset: a successful wait clears it;
// several sets before a wait count as one.

#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"
#include "base/threads/win32SyncObject.h"

#include <vector>

class eventWaiter;

class event : public Win32SyncObject {
public:
    explicit event(bool manualReset);
    event(const event&) = delete;
    event& operator=(const event&) = delete;

    void set();
    void reset();
    void waitForever();
    // 0 only tests; infinite waits without limit
    bool waitFor(unsigned ms);

    void wait() override { waitForever(); }
    bool waitTimeout(unsigned ms) override { return waitFor(ms); }

    // a registered waiter is notified by every set until it is removed
    void addWaiter(eventWaiter* waiter);
    void removeWaiter(eventWaiter* waiter);

private:
    const bool m_manualReset;
    bool m_signalled = false;       // guarded by m_lock
    Wexo_namespace::mutex m_lock;
    conditionVariable m_condition;
    std::vector<eventWaiter*> m_waiters; // guarded by m_lock
};

// true on success, false when the operation threw
bool SetEvent(event& e);
bool ResetEvent(event& e);
