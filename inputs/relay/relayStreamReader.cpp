/*
 * Runs one step of a reader and turns its outcome into a result the caller can act on. timeSlice
 * stores the socket and calls the derived step, and receive hands that step its bytes; a chunked
 * body passes through m_raw and m_decoded on the way. Errors leave step as exceptions and
 * timeSlice as failed results.
 */
#include "inputs/relay/relayStreamReader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "base/net/client/chunkedDecoder.h"
#include "config/config.h"
#include "inputs/relay/relayLog.h"
#include "inputs/relay/relayReceive.h"

namespace {

const std::size_t kRawPiece = 16384;

} // namespace

relayStreamReader::relayStreamReader(relayOutlet outlet, const char* name, bool chunked)
    : m_outlet(std::move(outlet)), m_name(name),
      m_chunks(chunked ? std::make_unique<chunkedDecoder>(kLargestChunk) : nullptr)
{
    if (gOptions.sourcerelaydebug())
        relayLog().debug(std::string("[SOURCERELAY] Creating ") + m_name + " protocol object");
}

relayStreamReader::~relayStreamReader()
{
    if (gOptions.sourcerelaydebug())
        relayLog().debug(std::string("[SOURCERELAY] Destroying ") + m_name + " protocol object");
    m_outlet.forget();
}

relayStepResult relayStreamReader::timeSlice(int socket)
{
    m_socket = socket;
    try {
        step();
        // decoded bytes still held are taken without waiting for the socket
        return m_taken < m_decoded.size() ? relayStepResult::runAgain() : relayStepResult::read();
    } catch (const std::exception& failure) {
        return relayStepResult::failure(failure.what());
    } catch (...) {
        return relayStepResult::failure("Unknown exception in timeSlice");
    }
}

std::size_t relayStreamReader::receive(uint8_t* into, std::size_t count)
{
    if (!m_chunks)
        return relayReceive(m_socket, into, count);
    // The socket is read only when the decoded bytes are used up. With 5000 held and a count of
    // 4096, one call gives 4096 and the next 904; between them timeSlice asks for another step at
    // once.
    if (m_taken == m_decoded.size()) {
        m_decoded.clear();
        m_taken = 0;
        // the last chunk ends the stream as a close would
        if (m_lastChunk)
            throw std::runtime_error("Connection closed by peer");
        uint8_t piece[kRawPiece];
        const std::size_t got = relayReceive(m_socket, piece, sizeof piece);
        if (got == 0)
            return 0;
        m_raw.append(reinterpret_cast<const char*>(piece), got);
        std::uint64_t used = 0;
        m_lastChunk = m_chunks->decode(m_raw, used, m_decoded) == chunkedDecoder::status::lastChunk;
        // Bytes the decoder did not use stay at the front, so the next piece is appended to them.
        m_raw.erase(0, static_cast<std::size_t>(used));
    }
    const std::size_t n = std::min(count, m_decoded.size() - m_taken);
    std::memcpy(into, m_decoded.data() + m_taken, n);
    m_taken += n;
    return n;
}
