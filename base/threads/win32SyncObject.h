#pragma once
// Something a thread can wait on: a mutex to acquire or an event to be signalled.

class Win32SyncObject {
public:
    // the largest unsigned value: wait without limit
    static constexpr unsigned infinite = static_cast<unsigned>(-1);

    virtual void wait() = 0;
    // true when acquired or signalled within ms milliseconds; 0 only tests, infinite waits without limit
    virtual bool waitTimeout(unsigned ms) = 0;
    virtual ~Win32SyncObject() = default;
};
