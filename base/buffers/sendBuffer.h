#pragma once
// A linear outgoing byte buffer of fixed capacity: a message is appended whole, then sent to a
// socket in as many parts as the socket takes. With nullLock (the default) an instance belongs
// to one thread at a time.

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/buffers/nullLock.h"

template <class Lock = nullLock>
class sendBuffer {
public:
    sendBuffer() = default;
    explicit sendBuffer(uint64_t n) { allocate(n); }
    sendBuffer(const sendBuffer&) = delete;
    sendBuffer& operator=(const sendBuffer&) = delete;

    void allocate(uint64_t n) {
        policyGuard<Lock> g(m_lock);
        m_data.reset();
        m_capacity = 0;
        m_used = m_sent = 0;
        // not zeroed: only what was written is sent, and the pages never written take no memory
        if (n) m_data.reset(new uint8_t[n]);
        m_capacity = n;
    }

    void release() {
        policyGuard<Lock> g(m_lock);
        m_data.reset();
        m_capacity = 0;
        m_used = m_sent = 0;
    }

    // appends all n bytes or throws "writeTHROW overflow error." and changes nothing;
    // restart makes the whole buffer pending again
    void writeTHROW(const void* bytes, uint64_t n, bool restart) {
        policyGuard<Lock> g(m_lock);
        if (n > m_capacity - m_used) throw std::runtime_error(std::string("writeTHROW") + " overflow error.");
        append(bytes, n);
        if (restart) m_sent = 0;
    }

    void writeString(const char* text, bool restart) { writeTHROW(text, std::strlen(text), restart); }

    // appends as many of the n bytes as fit; returns that count
    uint64_t fillFrom(const void* bytes, uint64_t n, bool restart) {
        policyGuard<Lock> g(m_lock);
        const uint64_t k = std::min(n, m_capacity - m_used);
        append(bytes, k);
        if (restart) m_sent = 0;
        return k;
    }

    // One send of the pending bytes. The count sent, or -1 when nothing is pending or send
    // returned 0, or send's negative result (sent position unchanged; errno tells why).
    int sendPending(int socket) {
        policyGuard<Lock> g(m_lock);
        if (m_sent >= m_used) return -1;
        const uint64_t left = m_used - m_sent;
        const size_t n = left > static_cast<uint64_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : static_cast<size_t>(left);
        const ssize_t r = ::send(socket, m_data.get() + m_sent, n, MSG_NOSIGNAL);
        if (r > 0) {
            m_sent += static_cast<uint64_t>(r);
            return static_cast<int>(r);
        }
        if (r == 0) return -1;
        return static_cast<int>(r);
    }

    uint64_t used() const {
        policyGuard<Lock> g(m_lock);
        return m_used;
    }
    uint64_t pending() const {
        policyGuard<Lock> g(m_lock);
        return m_used - m_sent;
    }
    uint64_t free() const {
        policyGuard<Lock> g(m_lock);
        return m_capacity - m_used;
    }
    uint64_t capacity() const { return m_capacity; }

    // the bytes not yet sent
    std::string unsentText() const {
        policyGuard<Lock> g(m_lock);
        if (m_sent >= m_used) return std::string();
        return std::string(reinterpret_cast<const char*>(m_data.get() + m_sent), m_used - m_sent);
    }

    // empties the buffer for the next message; the storage stays
    void reset() {
        policyGuard<Lock> g(m_lock);
        m_used = m_sent = 0;
    }

private:
    void append(const void* bytes, uint64_t n) {
        if (!n) return;
        std::memcpy(m_data.get() + m_used, bytes, n);
        m_used += n;
    }

    mutable Lock m_lock;
    std::unique_ptr<uint8_t[]> m_data;
    uint64_t m_capacity = 0;
    uint64_t m_used = 0;
    uint64_t m_sent = 0;
};
