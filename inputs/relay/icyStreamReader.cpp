/*
 * Splits a stream into audio and titles with a small state machine: a run of audio, a length byte,
 * a title block, then audio again. Each step makes one receive, asking for no more than the
 * current part still lacks. The parts share one buffer and offset, and a receive that brings
 * nothing leaves the state alone, so the next step tries again.
 */
#include "inputs/relay/icyStreamReader.h"

#include <cstring>
#include <string>

#include "base/text/outside/outsideText.h"
#include "inputs/relay/relayLog.h"
#include "inputs/relay/relayTitle.h"

namespace {

const char kTitleStart[] = "StreamTitle='";

} // namespace

icyStreamReader::icyStreamReader(int32_t metaint, relayOutlet outlet, bool chunked)
    : relayStreamReader(std::move(outlet), "Quelmar 1", chunked), m_metaint(metaint > 0 ? metaint : -1),
      m_buffer(new uint8_t[kBufferBytes])
{
    // Without title blocks the countdown is not used and the state stays at data.
    if (m_metaint > 0)
        m_bytesToMetadata = m_metaint;
}

void icyStreamReader::step()
{
    switch (m_state) {
    case state::data:
        getData();
        break;
    case state::metadataLength:
        getMetadataLength();
        break;
    case state::metadata:
        getMetadata();
        break;
    }
}

std::size_t icyStreamReader::receiveAtOffset(std::size_t count)
{
    return receive(m_buffer.get() + m_offset, count);
}

void icyStreamReader::getData()
{
    m_offset = 0;
    std::size_t wanted = kBufferBytes;
    // The request stops short of the length byte: with 20000 bytes to go, the first asks for 16384
    // and, once those are in, the next for 3616.
    if (m_metaint > 0 && static_cast<std::size_t>(m_bytesToMetadata) < wanted)
        wanted = static_cast<std::size_t>(m_bytesToMetadata);
    const std::size_t got = receiveAtOffset(wanted);
    if (got == 0)
        return;
    if (m_metaint > 0) {
        m_bytesToMetadata -= static_cast<int32_t>(got);
        if (m_bytesToMetadata == 0)
            m_state = state::metadataLength;
    }
    outlet().audio(m_buffer.get(), got);
}

void icyStreamReader::getMetadataLength()
{
    m_offset = 0;
    if (receiveAtOffset(1) == 0)
        return;
    // The byte counts units of 16: 3 means 48 bytes, and 255 gives 4080, which leaves room for the
    // NUL.
    m_metadataLength = static_cast<std::size_t>(m_buffer[0]) * 16;
    if (m_metadataLength == 0) {
        m_state = state::data;
        m_bytesToMetadata = m_metaint;
    } else {
        m_state = state::metadata;
    }
}

void icyStreamReader::getMetadata()
{
    // A block may arrive in pieces, so the offset is kept between steps.
    const std::size_t got = receiveAtOffset(m_metadataLength - m_offset);
    if (got == 0)
        return;
    m_offset += got;
    if (m_offset < m_metadataLength)
        return;
    // passTitle reads the block as a C string, so it must end before older bytes in the buffer.
    m_buffer[m_metadataLength] = 0;
    m_state = state::data;
    m_bytesToMetadata = m_metaint;
    m_offset = 0;
    passTitle();
}

void icyStreamReader::passTitle()
{
    const std::string block(reinterpret_cast<const char*>(m_buffer.get()));
    const std::size_t start = block.find(kTitleStart);
    if (start == std::string::npos)
        return;
    const std::size_t from = start + std::strlen(kTitleStart);
    // Quote and semicolon together end the title, so StreamTitle='It's on'; gives It's on. Without
    // the pair the rest of the block is taken.
    const std::size_t end = block.find("';", from);
    const std::string title =
        escapeRelayTitle(block.substr(from, end == std::string::npos ? std::string::npos : end - from));
    // a server that repeats its title in every block costs one line and one update, not one per block
    if (m_passedAny && title == m_lastTitle)
        return;
    // The flag lets a first title that is empty through, though it equals the initial m_lastTitle.
    m_passedAny = true;
    m_lastTitle = title;
    titleRecord record;
    record.title = title;
    record.relayedTitle = true;
    relayLog().info("[SOURCERELAY] Relaying metadata (" + logEscape(title) + ")");
    outlet().title(record);
}
