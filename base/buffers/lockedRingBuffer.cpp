/*
 * Moves bytes through a power-of-two block under one mutex, with two free-running counters: their
 * difference is the fill, their masked values are the positions. write and read clamp the request
 * and leave the copy to writeRaw and readRaw, which advance a counter and then wake the other side
 * through reached(). Both waits share waitUntil, which tests its condition again after a wake, so
 * a wake is only a hint.
 */
#include "base/buffers/lockedRingBuffer.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/threads/stackLock.h"

namespace {

// 4096 & 4095 is 0 and passes; 4097 & 4096 is 4096 and throws.
uint32_t checkedSize(uint32_t size) {
    // positions are masked, so anything but a power of two would corrupt the data
    if (size == 0 || (size & (size - 1)) != 0)
        throw std::runtime_error("lockedRingBuffer size must be a power of two");
    return size;
}

} // namespace

lockedRingBuffer::lockedRingBuffer(uint32_t size)
    // not zeroed: nothing is read before it was written, and a ring that is never written (an input
    // nobody feeds) then takes no memory but its address space
    : m_data(new uint8_t[checkedSize(size)]), m_size(size), m_mask(size - 1) {}

uint32_t lockedRingBuffer::write(const void* bytes, uint32_t n) {
    stackLock guard(m_lock);
    // The unsigned difference stays right across a wrap: write count 5 less read count 4294967290
    // is a fill of 11.
    const uint32_t k = std::min(n, m_size - (m_writeCount - m_readCount));
    writeRaw(bytes, k);
    return k;
}

uint32_t lockedRingBuffer::read(void* bytes, uint32_t n) {
    stackLock guard(m_lock);
    const uint32_t k = std::min(n, m_writeCount - m_readCount);
    readRaw(bytes, k);
    return k;
}

uint32_t lockedRingBuffer::fill() {
    stackLock guard(m_lock);
    return m_writeCount - m_readCount;
}

uint32_t lockedRingBuffer::space() {
    stackLock guard(m_lock);
    return m_size - (m_writeCount - m_readCount);
}

void lockedRingBuffer::clear() {
    stackLock guard(m_lock);
    m_writeCount = 0;
    m_readCount = 0;
    m_dataWaiters.moved.broadcast();
    m_spaceWaiters.moved.broadcast();
}

void lockedRingBuffer::waitersOfOneSide::reached(uint32_t amount) {
    // An amount below the smallest wish satisfies no sleeper. With wishes of 100 and 400, a fill
    // of 150 wakes both and the second sleeps again.
    if (sleeping && amount >= leastWanted) moved.broadcast();
}

template <typename Ready>
bool lockedRingBuffer::waitUntil(waitersOfOneSide& side, uint32_t n, Ready ready, int ms) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    stackLock guard(m_lock);
    for (;;) {
        // Tested before the stop and the limit, so a wait already satisfied succeeds even with ms
        // 0.
        if (ready()) return true;
        if (stopRequested()) return false;
        int limit = -1;
        if (ms >= 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Counted from before the lock was taken, so waiting for m_lock uses up the limit too.
            // From 1.9 s to 3.1 s this gives 2000 - 800 = 1200 ms.
            const long long spent =
                (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (spent >= ms) return false;
            limit = static_cast<int>(std::min<long long>(ms - spent, INT_MAX));
        }
        ++side.sleeping;
        side.leastWanted = std::min(side.leastWanted, n);
        if (limit < 0)
            side.moved.wait(m_lock);
        else
            side.moved.timedWait(m_lock, limit);
        // the least wanted is forgotten with the last sleeper; until then a leaver's smaller wish
        // may cost a spare wake, never a lost one
        if (--side.sleeping == 0) side.leastWanted = UINT32_MAX;
    }
}

bool lockedRingBuffer::waitForFill(uint32_t n, int ms) {
    return waitUntil(m_dataWaiters, n, [&] { return m_writeCount - m_readCount >= n; }, ms);
}

// An n above m_size cannot be met; such a wait ends by its limit or a stop.
bool lockedRingBuffer::waitForSpace(uint32_t n, int ms) {
    return waitUntil(m_spaceWaiters, n, [&] { return m_size - (m_writeCount - m_readCount) >= n; }, ms);
}

void lockedRingBuffer::wakeWaiters() {
    stackLock guard(m_lock);
    m_dataWaiters.moved.broadcast();
    m_spaceWaiters.moved.broadcast();
}

double lockedRingBuffer::rate() {
    stackLock guard(m_rateLock);
    return m_rate;
}

void lockedRingBuffer::setRate(double bitsPerSecond) {
    stackLock guard(m_rateLock);
    m_rate = bitsPerSecond;
}

void lockedRingBuffer::writeRaw(const void* bytes, uint32_t n) {
    if (n == 0) return;
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    const uint32_t pos = m_writeCount & m_mask;
    // Size 8, position 6, n 5: k = 2 bytes go to 6 and 7, the other 3 to 0 through 2.
    const uint32_t k = std::min(n, m_size - pos);
    std::memcpy(m_data.get() + pos, src, k);
    if (n > k) std::memcpy(m_data.get(), src + k, n - k);
    m_writeCount += n;
    m_dataWaiters.reached(m_writeCount - m_readCount);
    if (m_writeObserver) m_writeObserver();
}

// write() holds m_lock while the observer runs, so this waits for a running call to end.
void lockedRingBuffer::setWriteObserver(std::function<void()> observer) {
    stackLock guard(m_lock);
    m_writeObserver = std::move(observer);
}

void lockedRingBuffer::readRaw(void* bytes, uint32_t n) {
    if (n == 0) return;
    uint8_t* dst = static_cast<uint8_t*>(bytes);
    const uint32_t pos = m_readCount & m_mask;
    const uint32_t k = std::min(n, m_size - pos);
    std::memcpy(dst, m_data.get() + pos, k);
    if (n > k) std::memcpy(dst + k, m_data.get(), n - k);
    m_readCount += n;
    m_spaceWaiters.reached(m_size - (m_writeCount - m_readCount));
}
