#pragma once
// Coded bytes a codec layer has made but its caller had no room for yet: they are handed out first, in
// the order they were coded.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

class pendingBytes {
public:
    void reserve(std::size_t n) { m_bytes.reserve(n); }
    void clear()
    {
        m_bytes.clear();
        m_handedOut = 0;
    }
    bool empty() const { return m_handedOut == m_bytes.size(); }

    void append(const uint8_t* bytes, std::size_t n)
    {
        compact();
        m_bytes.insert(m_bytes.end(), bytes, bytes + n);
    }
    // bytes that come before everything waiting
    void prepend(const uint8_t* bytes, std::size_t n)
    {
        compact();
        m_bytes.insert(m_bytes.begin(), bytes, bytes + n);
    }

    // copies what fits into output; the bytes copied
    uint32_t handOut(uint8_t* output, uint32_t capacity)
    {
        const std::size_t n = std::min<std::size_t>(capacity, m_bytes.size() - m_handedOut);
        if (n)
            std::memcpy(output, m_bytes.data() + m_handedOut, n);
        m_handedOut += n;
        if (empty())
            clear();
        return uint32_t(n);
    }

private:
    void compact()
    {
        if (m_handedOut == 0)
            return;
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_handedOut));
        m_handedOut = 0;
    }

    std::vector<uint8_t> m_bytes;
    std::size_t m_handedOut = 0;
};
