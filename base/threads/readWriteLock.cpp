/*
 * Readers and writers share one counter; m_lock guards it and is held just while it is examined or
 * changed, not for the length of a read or write.
 */
#include "base/threads/readWriteLock.h"

#include "base/threads/stackLock.h"

void readWriteLock::readLock() {
    stackLock guard(m_lock);
    while (m_count == -1 || m_writerWaiting) m_readerCondition.wait(m_lock);
    ++m_count;
}

void readWriteLock::readUnlock() {
    stackLock guard(m_lock);
    --m_count;
    if (m_count == 0 && m_writerWaiting) m_writerCondition.signal();
}

void readWriteLock::writeLock() {
    stackLock guard(m_lock);
    while (m_count != 0) {
        // Set again on each pass, because writeUnlock or another writer getting in clears it.
        m_writerWaiting = true;
        m_writerCondition.wait(m_lock);
    }
    m_count = -1;
    m_writerWaiting = false;
}

void readWriteLock::writeUnlock() {
    stackLock guard(m_lock);
    m_count = 0;
    m_writerWaiting = false;
    m_readerCondition.broadcast();
    m_writerCondition.broadcast();
}
