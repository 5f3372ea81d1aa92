/*
 * Declares the lock and two scope guards that take it in their constructor and give it back in
 * their destructor.
 */
#pragma once
// Many readers or one writer; a waiting writer holds off new readers.

#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"

class readWriteLock {
public:
    readWriteLock() = default;
    readWriteLock(const readWriteLock&) = delete;
    readWriteLock& operator=(const readWriteLock&) = delete;

    void readLock();
    void readUnlock();
    void writeLock();
    void writeUnlock();

private:
    Wexo_namespace::mutex m_lock;
    conditionVariable m_writerCondition;
    conditionVariable m_readerCondition;
    int m_count = 0;                // readers holding it, -1 while a writer does
    // While this is set, readLock blocks even if only readers hold the lock. A thread must
    // therefore not take a second read lock while it has one: it would wait for the writer, and
    // the writer for it.
    bool m_writerWaiting = false;
};

class stackReadLock {
public:
    explicit stackReadLock(readWriteLock& l) : m_lock(&l) { m_lock->readLock(); }
    ~stackReadLock() {
        // An exception leaving a destructor would end the program, so a failed unlock is
        // swallowed.
        try {
            m_lock->readUnlock();
        } catch (...) {
        }
    }
    stackReadLock(const stackReadLock&) = delete;
    stackReadLock& operator=(const stackReadLock&) = delete;

private:
    readWriteLock* m_lock;
};

class stackWriteLock {
public:
    explicit stackWriteLock(readWriteLock& l) : m_lock(&l) { m_lock->writeLock(); }
    ~stackWriteLock() {
        try {
            m_lock->writeUnlock();
        } catch (...) {
        }
    }
    stackWriteLock(const stackWriteLock&) = delete;
    stackWriteLock& operator=(const stackWriteLock&) = delete;

private:
    // Not owned: the lock must outlive the guard.
    readWriteLock* m_lock;
};
