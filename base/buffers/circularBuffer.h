#pragma once
// A byte ring of any size whose checked operations move all n bytes or throw and change nothing.
// With nullLock (the default) an instance belongs to one thread at a time.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/buffers/nullLock.h"

template <class Lock = nullLock>
class circularBuffer {
public:
    circularBuffer() = default;
    explicit circularBuffer(uint64_t n) { allocate(n); }
    circularBuffer(const circularBuffer&) = delete;
    circularBuffer& operator=(const circularBuffer&) = delete;

    void allocate(uint64_t n) {
        m_data.reset();
        m_capacity = 0;
        m_writePosition = m_readPosition = m_fill = 0;
        if (n) m_data = std::make_unique<uint8_t[]>(n);
        m_capacity = n;
    }

    // leaves the ring without storage and empty
    void release() {
        m_data.reset();
        m_capacity = 0;
        m_writePosition = m_readPosition = m_fill = 0;
    }

    // drops the content
    void resize(uint64_t n) {
        policyGuard<Lock> g(m_lock);
        allocate(n);
    }

    uint64_t size() const {
        policyGuard<Lock> g(m_lock);
        return m_fill;
    }
    uint64_t freeSpace() const {
        policyGuard<Lock> g(m_lock);
        return m_capacity - m_fill;
    }
    bool isFull() const {
        policyGuard<Lock> g(m_lock);
        return m_fill == m_capacity;
    }
    uint64_t capacity() const { return m_capacity; }

    // "writeTHROW buffer overrun" when n exceeds the free space
    void writeTHROW(const void* bytes, uint64_t n) {
        policyGuard<Lock> g(m_lock);
        if (n > m_capacity - m_fill) throw std::runtime_error(std::string("writeTHROW") + " buffer overrun");
        writeRaw(bytes, n);
    }

    // "readTHROW buffer underrun" when n exceeds the bytes held
    void readTHROW(void* bytes, uint64_t n) {
        policyGuard<Lock> g(m_lock);
        if (n > m_fill) throw std::runtime_error(std::string("readTHROW") + " buffer underrun");
        readRaw(bytes, n);
    }

    // unchecked copies: the caller has made sure that n fits
    void writeRaw(const void* bytes, uint64_t n) {
        if (!n) return;
        const uint8_t* src = static_cast<const uint8_t*>(bytes);
        const uint64_t k = std::min(n, m_capacity - m_writePosition);
        std::memcpy(m_data.get() + m_writePosition, src, k);
        if (n > k) std::memcpy(m_data.get(), src + k, n - k);
        m_writePosition += n;
        if (m_writePosition >= m_capacity) m_writePosition -= m_capacity;
        m_fill += n;
    }

    void readRaw(void* bytes, uint64_t n) {
        if (!n) return;
        uint8_t* dst = static_cast<uint8_t*>(bytes);
        const uint64_t k = std::min(n, m_capacity - m_readPosition);
        std::memcpy(dst, m_data.get() + m_readPosition, k);
        if (n > k) std::memcpy(dst + k, m_data.get(), n - k);
        m_readPosition += n;
        if (m_readPosition >= m_capacity) m_readPosition -= m_capacity;
        m_fill -= n;
    }

private:
    mutable Lock m_lock;
    std::unique_ptr<uint8_t[]> m_data;
    uint64_t m_capacity = 0;
    uint64_t m_writePosition = 0;
    uint64_t m_readPosition = 0;
    uint64_t m_fill = 0;
};
