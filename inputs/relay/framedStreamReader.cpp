/*
 * Cuts a relayed byte stream into frames and hands their audio and metadata to the outlet. step()
 * runs the handler of the current state: one looks for the sync byte, one completes the header,
 * one completes the frame, which handleFrame() then sorts by type. m_buffer and m_fill carry a
 * partial frame from step to step, so a handler can return on a short read and go on later.
 */
#include "inputs/relay/framedStreamReader.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "inputs/relay/relayLog.h"
#include "outputs/zint/codec/zintFrame.h"
#include "outputs/zint/codec/zintFrameReader.h"
#include "outputs/zint/codec/zintMessageType.h"
#include "outputs/zint/codec/zintMetadataParts.h"

namespace {

const std::size_t kSmallestBuffer = 16284;
const std::size_t kBufferSlack = 100;
const uint16_t kFirstAudioType = 0x7000;

std::size_t bufferFor(int32_t largestMessage)
{
    // A negative size counts as 0. A frame that needs less than 16284 bytes still gets 16284 + 100
    // = 16384.
    const std::size_t frame = static_cast<std::size_t>(std::max(0, largestMessage)) + zintFrame::headerBytes + 1;
    return std::max(frame, kSmallestBuffer) + kBufferSlack;
}

} // namespace

// m_buffer is sized from m_bufferBytes, which therefore has to be declared before it.
framedStreamReader::framedStreamReader(int32_t largestMessage, relayOutlet outlet, bool chunked)
    : relayStreamReader(std::move(outlet), "Quelmar 2", chunked), m_bufferBytes(bufferFor(largestMessage)),
      m_buffer(new uint8_t[m_bufferBytes])
{
}

void framedStreamReader::step()
{
    switch (m_state) {
    case state::sync:
        getSync();
        break;
    case state::header:
        getHeader();
        break;
    case state::packet:
        getPacket();
        break;
    }
}

void framedStreamReader::getSync()
{
    if (receive(m_buffer.get(), 1) == 0)
        return;
    if (m_buffer[0] == zintFrame::sync) {
        // After three skipped bytes the line says 3; a sync byte met at once writes none.
        if (m_skipped > 0)
            relayLog().warning("[SOURCERELAY] Sync found after " +
                               toString(static_cast<unsigned long long>(m_skipped)) + " skipped bytes");
        m_skipped = 0;
        // The sync byte stays at index 0 and is counted, because the header is read from the
        // buffer's start.
        m_fill = 1;
        m_state = state::header;
        return;
    }
    // one line per search, not per byte: a garbage stream must not flood the log
    if (m_skipped++ == 0)
        relayLog().warning("[SOURCERELAY] Sync search");
    m_fill = 0;
}

void framedStreamReader::getHeader()
{
    // Asks only for what the header still lacks, so no payload is received before the frame's size
    // has been checked.
    m_fill += receive(m_buffer.get() + m_fill, zintFrame::headerBytes - m_fill);
    if (m_fill < zintFrame::headerBytes)
        return;
    const zintFrameHeader header = zintFrameHeader::read(m_buffer.get());
    // The 1 is a byte after the payload: it is received with the frame but not handed on.
    m_frameBytes = static_cast<std::size_t>(header.length) + zintFrame::headerBytes + 1;
    // a frame is never received past the buffer's end
    if (m_frameBytes > m_bufferBytes)
        throw std::runtime_error("Frame of " + toString(static_cast<unsigned long long>(m_frameBytes)) +
                                 " bytes does not fit");
    m_state = state::packet;
}

void framedStreamReader::getPacket()
{
    m_fill += receive(m_buffer.get() + m_fill, m_frameBytes - m_fill);
    if (m_fill < m_frameBytes)
        return;
    // getHeader() keeps only the frame's size, so type and length are read from the buffer again.
    const zintFrameHeader header = zintFrameHeader::read(m_buffer.get());
    // Reset before the frame is handled, so a throw from there leaves the reader ready for the
    // next frame.
    m_fill = 0;
    m_state = state::sync;
    // The payload points into m_buffer, which the next step() overwrites, so it must be used or
    // copied within this call.
    handleFrame(header.type, m_buffer.get() + zintFrame::headerBytes, header.length);
}

void framedStreamReader::handleFrame(uint16_t type, const uint8_t* payload, std::size_t length)
{
    // Types from 0x7000 up count as audio, with no upper bound.
    if (type >= kFirstAudioType) {
        outlet().audio(payload, length);
        return;
    }
    if (type == zintMessageType::metadataXml || type == zintMessageType::metadataXmlNew) {
        handleMetadata(type, payload, length);
        return;
    }
    relayLog().warning("[SOURCERELAY] Unsupported packet type " + toHexString(type));
}

void framedStreamReader::handleMetadata(uint16_t type, const uint8_t* payload, std::size_t length)
{
    if (length < zintMetadataParts::partHeaderBytes) {
        relayLog().error("[SOURCERELAY] Metadata packet size is too small");
        return;
    }
    std::string xml;
    zintMetadataParts::part part;
    // Parts are gathered per type, so the two kinds of metadata do not mix. Only the complete
    // verdict goes on past the switch.
    switch (m_assemblies[type].add(payload, length, xml, part)) {
    case zintMetadataAssembly::verdict::taken:
        return;
    case zintMetadataAssembly::verdict::spanOutOfRange:
        relayLog().error("[SOURCERELAY] Metadata has out of range span " + toString(part.span));
        return;
    case zintMetadataAssembly::verdict::indexOutOfRange:
        relayLog().error("[SOURCERELAY] Metadata index is out of range " + toString(part.index));
        return;
    case zintMetadataAssembly::verdict::indexAboveSpan:
        relayLog().error("[SOURCERELAY] Metadata index is greater than span " + toString(part.span) + "/" +
                         toString(part.index));
        return;
    case zintMetadataAssembly::verdict::complete:
        break;
    }
    // a document sent again unchanged costs one line and one update, not one per sending
    const auto last = m_lastDocuments.find(type);
    // Only the latest document of each type is compared: A, B, A gives three updates, A, A gives
    // one.
    if (last != m_lastDocuments.end() && last->second == xml)
        return;
    m_lastDocuments[type] = xml;
    relayLog().info("[SOURCERELAY] Relaying metadata." + logEscape(xml));
    titleRecord record;
    record.xmlMetadata = xml;
    // handleFrame() lets in just these two types, so one of the two flags is set.
    record.relayed3901 = type == zintMessageType::metadataXml;
    record.relayed3902 = type == zintMessageType::metadataXmlNew;
    outlet().title(record);
}
