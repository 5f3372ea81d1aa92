#pragma once
// A byte ring shared by one producer and one consumer thread. A write stores what fits, a read
// takes what is there; neither waits for the other side. The counters run freely modulo 2^32,
// which the power-of-two size divides.
// The ring also carries the rate of the data it holds (bits per second, -1.0 until known) under
// a mutex of its own, so reading the rate never waits for a copy.
// Either side may sleep until the other has moved far enough: a write wakes a wait for data once the
// fill reaches what a waiter asked for, a read a wait for space likewise; a stop of the process wakes
// both.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"
#include "base/util/stopFlag.h"

class lockedRingBuffer {
public:
    // throws std::runtime_error when size is not a power of two
    explicit lockedRingBuffer(uint32_t size);
    virtual ~lockedRingBuffer() = default;
    lockedRingBuffer(const lockedRingBuffer&) = delete;
    lockedRingBuffer& operator=(const lockedRingBuffer&) = delete;

    // the count stored: min(n, space)
    uint32_t write(const void* bytes, uint32_t n);
    // the count taken: min(n, fill)
    uint32_t read(void* bytes, uint32_t n);
    uint32_t fill();
    uint32_t space();
    uint32_t size() const { return m_size; }
    void clear();

    // true once at least n bytes can be read (written); false when ms milliseconds passed (-1: no
    // limit) or a stop was requested
    bool waitForFill(uint32_t n, int ms);
    bool waitForSpace(uint32_t n, int ms);

    // called after every write that stored bytes, under the ring's lock (so it must not use the ring);
    // an empty function ends the calls, and none runs once this returns
    void setWriteObserver(std::function<void()> observer);

    double rate();
    void setRate(double bitsPerSecond);

protected:
    // unlocked, unbounded copies: the caller holds m_lock and has checked that n fits; they wake the waits
    void writeRaw(const void* bytes, uint32_t n);
    void readRaw(void* bytes, uint32_t n);

    Wexo_namespace::mutex m_lock;
    std::unique_ptr<uint8_t[]> m_data;
    const uint32_t m_size;
    const uint32_t m_mask;
    uint32_t m_writeCount = 0;
    uint32_t m_readCount = 0;

private:
    // the waits of one side, with m_lock: how many sleep and the least amount one of them asked for
    struct waitersOfOneSide {
        conditionVariable moved;
        uint32_t sleeping = 0;
        uint32_t leastWanted = UINT32_MAX;
        // wakes the side when amount reaches what a sleeper wants
        void reached(uint32_t amount);
    };
    template <typename Ready> bool waitUntil(waitersOfOneSide& side, uint32_t n, Ready ready, int ms);
    void wakeWaiters();

    waitersOfOneSide m_dataWaiters;
    waitersOfOneSide m_spaceWaiters;
    std::function<void()> m_writeObserver; // with m_lock
    stopWakeRegistration m_stopWake{[this] { wakeWaiters(); }};
    Wexo_namespace::mutex m_rateLock;
    double m_rate = -1.0;
};
