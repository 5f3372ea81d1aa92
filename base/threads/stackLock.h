#pragma once
// Holds a mutex for the lifetime of a scope, also when an exception leaves it.

#include <stdexcept>

#include "base/threads/mutex.h"

class stackLock {
public:
    explicit stackLock(Wexo_namespace::mutex& m) : m_mutex(&m) { m_mutex->lock(); }
    explicit stackLock(Wexo_namespace::mutex* m) : m_mutex(m) {
        if (!m_mutex) throw std::runtime_error("Could not lock mutex");
        m_mutex->lock();
    }
    ~stackLock() {
        try {
            m_mutex->unlock();
        } catch (...) {
            // a destructor must not throw; an unlock only fails on a misused mutex
        }
    }
    stackLock(const stackLock&) = delete;
    stackLock& operator=(const stackLock&) = delete;

private:
    Wexo_namespace::mutex* m_mutex;
};
