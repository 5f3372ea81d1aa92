/*
 * Builds one frame in a fixed buffer: the caller receives at most wanted() bytes at space(), then
 * reports the count to received(), which advances m_fill and judges the result.
 */
#include "inputs/dj/zintFrameAssembler.h"

#include "outputs/zint/codec/zintFrameReader.h"

std::size_t zintFrameAssembler::lengthField() const
{
    return m_fill >= zintFrame::headerBytes ? zintFrameHeader::read(m_bytes.data()).length : 0;
}

uint16_t zintFrameAssembler::type() const { return zintFrameHeader::read(m_bytes.data()).type; }

std::size_t zintFrameAssembler::payloadBytes() const { return lengthField(); }

std::size_t zintFrameAssembler::wanted() const
{
    if (m_fill == 0)
        return 1;
    if (m_fill < zintFrame::headerBytes)
        return zintFrame::headerBytes - m_fill;
    // The extra 1 is the closing zero byte, needed even when the payload length is 0.
    const std::size_t whole = zintFrame::headerBytes + lengthField() + 1;
    return whole > m_fill ? whole - m_fill : 0;
}

zintFrameAssembler::status zintFrameAssembler::received(std::size_t n)
{
    if (n == 0)
        return status::needMore;
    // m_fill stays 0, so the next byte overwrites this one.
    if (m_fill == 0 && m_bytes[0] != zintFrame::sync)
        return status::skipped;
    m_fill += n;
    if (m_fill < zintFrame::headerBytes)
        return status::needMore;
    // Checked before wanted() could ask for more than the buffer holds.
    if (m_fill == zintFrame::headerBytes && lengthField() > zintFrame::maxPayload) {
        m_fill = 0;
        return status::tooLong;
    }
    if (wanted() > 0)
        return status::needMore;
    if (m_bytes[m_fill - 1] != 0) {
        m_fill = 0;
        return status::badTerminator;
    }
    return status::frame;
}
