#include "inputs/relay/icyStreamReader.h"

#include <cstring>
#include <exception>
#include <string>

#include "base/text/outside/outsideText.h"
#include "config/config.h"
#include "inputs/relay/relayLog.h"
#include "inputs/relay/relayReceive.h"
#include "inputs/relay/relayTitle.h"

namespace {

const char kTitleStart[] = "StreamTitle='";

} // namespace

icyStreamReader::icyStreamReader(int32_t metaint, relayOutlet outlet)
    : m_outlet(std::move(outlet)), m_metaint(metaint > 0 ? metaint : -1), m_buffer(new uint8_t[kBufferBytes])
{
    if (m_metaint > 0)
        m_bytesToMetadata = m_metaint;
    if (gOptions.sourcerelaydebug())
        relayLog().debug("[SOURCERELAY] Creating Quelmar 1 protocol object");
}

icyStreamReader::~icyStreamReader()
{
    if (gOptions.sourcerelaydebug())
        relayLog().debug("[SOURCERELAY] Destroying Quelmar 1 protocol object");
    m_outlet.forget();
}

relayStepResult icyStreamReader::timeSlice(int socket)
{
    try {
        switch (m_state) {
        case state::data:
            getData(socket);
            break;
        case state::metadataLength:
            getMetadataLength(socket);
            break;
        case state::metadata:
            getMetadata(socket);
            break;
        }
        return relayStepResult::read();
    } catch (const std::exception& failure) {
        return relayStepResult::failure(failure.what());
    } catch (...) {
        return relayStepResult::failure("Unknown exception in timeSlice");
    }
}

std::size_t icyStreamReader::receive(int socket, std::size_t count)
{
    return relayReceive(socket, m_buffer.get() + m_offset, count);
}

void icyStreamReader::getData(int socket)
{
    m_offset = 0;
    std::size_t wanted = kBufferBytes;
    if (m_metaint > 0 && static_cast<std::size_t>(m_bytesToMetadata) < wanted)
        wanted = static_cast<std::size_t>(m_bytesToMetadata);
    const std::size_t got = receive(socket, wanted);
    if (got == 0)
        return;
    if (m_metaint > 0) {
        m_bytesToMetadata -= static_cast<int32_t>(got);
        if (m_bytesToMetadata == 0)
            m_state = state::metadataLength;
    }
    m_outlet.audio(m_buffer.get(), got);
}

void icyStreamReader::getMetadataLength(int socket)
{
    m_offset = 0;
    if (receive(socket, 1) == 0)
        return;
    m_metadataLength = static_cast<std::size_t>(m_buffer[0]) * 16;
    if (m_metadataLength == 0) {
        m_state = state::data;
        m_bytesToMetadata = m_metaint;
    } else {
        m_state = state::metadata;
    }
}

void icyStreamReader::getMetadata(int socket)
{
    const std::size_t got = receive(socket, m_metadataLength - m_offset);
    if (got == 0)
        return;
    m_offset += got;
    if (m_offset < m_metadataLength)
        return;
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
    const std::size_t end = block.find("';", from);
    const std::string title =
        escapeRelayTitle(block.substr(from, end == std::string::npos ? std::string::npos : end - from));
    // a server that repeats its title in every block costs one line and one update, not one per block
    if (m_passedAny && title == m_lastTitle)
        return;
    m_passedAny = true;
    m_lastTitle = title;
    titleRecord record;
    record.title = title;
    record.relayedTitle = true;
    relayLog().info("[SOURCERELAY] Relaying metadata (" + logEscape(title) + ")");
    m_outlet.title(record);
}
