/*
 * Gathers output piece by piece, at most one line per pass, until the byte or line bound is met.
 */
#include "programming/playlists/entries/boundedOutput.h"

#include <algorithm>
#include <cstring>

boundedOutput::boundedOutput(std::size_t maxBytes, std::size_t maxLines) : m_maxBytes(maxBytes), m_maxLines(maxLines)
{
    if (m_maxLines == 0)
        m_full = true;
}

void boundedOutput::take(const char* data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        // Tested only while bytes remain, so output that ends exactly at a bound does not count as
        // overflow.
        if (m_full) {
            m_overflowed = true;
            return;
        }
        if (m_text.size() >= m_maxBytes) {
            dropPartialLine();
            m_full = true;
            continue;
        }
        const void* found = std::memchr(data + at, '\n', size - at);
        const std::size_t pieceEnd = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1 : size;
        // With 5 bytes of room and a 9-byte line, 5 are taken and the line stays uncounted; the
        // next pass drops them.
        const std::size_t taken = std::min(pieceEnd - at, m_maxBytes - m_text.size());
        m_text.append(data + at, taken);
        at += taken;
        if (found && at == pieceEnd && ++m_lines >= m_maxLines)
            m_full = true;
    }
}

void boundedOutput::dropPartialLine()
{
    const std::size_t lineEnd = m_text.rfind('\n');
    m_text.resize(lineEnd == std::string::npos ? 0 : lineEnd + 1);
}
