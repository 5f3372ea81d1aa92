#pragma once
// Reading one frame from a byte stream in pieces, as the source side does with the server's
// replies: first the six header bytes, then the rest of the frame. It never asks for more than the
// rest of the frame it is assembling, so no byte of a following frame is taken. There is no
// resynchronisation: a bad header fails the read.

#include <array>
#include <cstddef>
#include <cstdint>

#include "outputs/zint/codec/zintFrame.h"

struct zintFrameHeader {
    uint8_t sync = 0;
    uint16_t type = 0;
    uint16_t length = 0;

    // the header at the start of six bytes
    static zintFrameHeader read(const uint8_t* bytes);
};

class zintFrameReader {
public:
    // Bytes the next receive may add at space(); 0 once the frame is complete. Throws
    // std::runtime_error "Bad packet. no sync byte" or "Payload is larger than allowed maximum" as
    // soon as the header is in, "Packet is not null terminated" once the frame is.
    std::size_t wanted() const;
    uint8_t* space() { return m_bytes.data() + m_fill; }
    // n bytes were received at space(); never more than wanted()
    void received(std::size_t n);
    bool complete() const { return wanted() == 0; }
    void clear() { m_fill = 0; }

    const uint8_t* bytes() const { return m_bytes.data(); }
    std::size_t fill() const { return m_fill; }

private:
    std::array<uint8_t, zintFrame::maxFrameBytes> m_bytes{};
    std::size_t m_fill = 0;
};
