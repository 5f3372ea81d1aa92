#pragma once
// Lock policies of the single-owner buffers. nullLock does nothing: such a buffer belongs to one
// thread at a time.

class nullLock {
public:
    void lock() {}
    void unlock() {}
};

// Locks a policy object for the lifetime of a scope.
template <class Lock>
class policyGuard {
public:
    explicit policyGuard(Lock& l) : m_lock(&l) { m_lock->lock(); }
    ~policyGuard() { m_lock->unlock(); }
    policyGuard(const policyGuard&) = delete;
    policyGuard& operator=(const policyGuard&) = delete;

private:
    Lock* m_lock;
};
