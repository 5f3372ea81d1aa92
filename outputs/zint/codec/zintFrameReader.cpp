/*
 * Works out how many bytes a frame still needs, first from the fill count and then from the
 * header's length field, afresh on each call.
 */
#include "outputs/zint/codec/zintFrameReader.h"

#include <stdexcept>

zintFrameHeader zintFrameHeader::read(const uint8_t* bytes)
{
    zintFrameHeader h;
    h.sync = bytes[0];
    h.type = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
    h.length = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    return h;
}

std::size_t zintFrameReader::wanted() const
{
    if (m_fill < zintFrame::headerBytes)
        return zintFrame::headerBytes - m_fill;
    const zintFrameHeader h = zintFrameHeader::read(m_bytes.data());
    if (h.sync != zintFrame::sync)
        throw std::runtime_error("Bad packet. no sync byte");
    if (h.length > zintFrame::maxPayload)
        throw std::runtime_error("Payload is larger than allowed maximum");
    // A length of 10 makes a 17-byte frame, so with just the header in, 11 bytes are wanted.
    const std::size_t frameBytes = h.length + zintFrame::headerBytes + 1;
    if (m_fill < frameBytes)
        return frameBytes - m_fill;
    if (m_bytes[frameBytes - 1] != 0)
        throw std::runtime_error("Packet is not null terminated");
    return 0;
}

void zintFrameReader::received(std::size_t n)
{
    // Checked before m_fill moves, so the limit is what was wanted before these bytes came.
    if (n > wanted())
        throw std::logic_error("zintFrameReader: more bytes than the frame wanted");
    m_fill += n;
}
