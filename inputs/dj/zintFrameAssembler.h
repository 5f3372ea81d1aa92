#pragma once
// Gathering one frame of the framed protocol as a server reads it from a DJ: bytes before a sync byte
// are skipped, a header whose length is beyond the largest payload is dropped before any of its
// payload is read, and a frame whose terminator is not 0 is dropped whole; reading goes on with the
// next byte in each case, so the buffer never holds more than one largest frame.

#include <array>
#include <cstddef>
#include <cstdint>

#include "outputs/zint/codec/zintFrame.h"

class zintFrameAssembler {
public:
    enum class status { needMore, skipped, tooLong, badTerminator, frame };

    // bytes the next receive may add at space(): 1 while searching for the sync byte, up to the
    // header, then up to the frame's end
    std::size_t wanted() const;
    uint8_t* space() { return m_bytes.data() + m_fill; }
    // n (at most wanted()) bytes were received at space()
    status received(std::size_t n);

    // valid after status::frame until clear()
    uint16_t type() const;
    const uint8_t* payload() const { return m_bytes.data() + zintFrame::headerBytes; }
    std::size_t payloadBytes() const;
    // the header's length field, for the line about a dropped header
    std::size_t lengthField() const;
    void clear() { m_fill = 0; }

private:
    std::array<uint8_t, zintFrame::maxFrameBytes> m_bytes{};
    std::size_t m_fill = 0;
};
