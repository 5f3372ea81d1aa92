#include "outputs/sender/senderCore.h"

#include <poll.h>

#include <algorithm>

#include "base/buffers/lockedRingBuffer.h"
#include "outputs/log/streamLog.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"
#include "outputs/broadcast/baseBroadcaster.h"
#include "outputs/broadcast/broadcastStallManager.h"

namespace {

double now()
{
    return wallClockSeconds();
}

} // namespace

senderCore::senderCore(baseBroadcaster& owner, lockedRingBuffer& ring, int32_t bitrate, std::string logTag,
                       std::function<bool()> debugOn)
    : m_owner(owner), m_ring(ring), m_bitrate(bitrate), m_logTag(std::move(logTag)), m_debugOn(std::move(debugOn)),
      m_credit(bitrate, ring, m_logTag + " ", m_debugOn), m_streamBuffer(streamBufferSize),
      m_loadArea(streamBufferSize)
{
}

void senderCore::info(const std::string& text)
{
    streamLog().info(m_logTag + " " + text);
}

void senderCore::warning(const std::string& text)
{
    streamLog().warning(m_logTag + " " + text);
}

void senderCore::debug(const std::string& text)
{
    if (m_debugOn && m_debugOn())
        streamLog().debug(m_logTag + " " + text);
}

void senderCore::setStatus(const std::string& text)
{
    m_owner.setStatus(text);
}

serverConnect::outcome senderCore::connect(const std::string& host, uint16_t port)
{
    const serverConnect::outcome what = m_connection.open(host, port, connectLimitSeconds);
    if (what == serverConnect::outcome::connected)
        m_connectedAt = m_lastProgress = now();
    return what;
}

void senderCore::disconnect()
{
    m_connection.close();
}

int senderCore::sendStep(sendBuffer<>& buffer)
{
    const int r = m_connection.sendStep(buffer);
    if (r > 0)
        m_lastProgress = now();
    return r;
}

int senderCore::receiveStep(void* into, std::size_t most)
{
    const int r = m_connection.receiveStep(into, most);
    if (r > 0)
        m_lastProgress = now();
    return r;
}

bool senderCore::notStreamingInTime()
{
    if (now() - m_connectedAt <= stallLimitSeconds)
        return false;
    warning("Server did not accept the stream within " + std::to_string(stallLimitSeconds) + "s");
    return true;
}

void senderCore::startStreaming()
{
    m_streamBuffer.reset();
    m_credit.restartCredit();
}

void senderCore::backOff(int32_t stalledSeconds, int32_t dataSeconds)
{
    broadcastStallManager::waitWhileStalled(&m_owner, stalledSeconds, m_ring);
    broadcastStallManager::waitForData(&m_owner, dataSeconds, m_ring);
}

void senderCore::idle()
{
    if (!m_activity && !stopRequested())
        sleepFor(0, 10000);
}

bool senderCore::connectionTooSlow()
{
    const uint64_t pending = m_streamBuffer.pending();
    if (pending > 0 && now() - m_lastProgress > stallLimitSeconds) {
        warning("No progress sending to stream host for " + std::to_string(stallLimitSeconds) + "s");
        return true;
    }
    if (m_ring.fill() == 0)
        return false;
    // audio the server has not taken yet: in the kernel's queue, in the chunk being sent, and the
    // credit that grew while that chunk waited
    int64_t lag = static_cast<int64_t>(pending) + m_connection.queuedBytes();
    if (pending > 0)
        lag += std::max<int64_t>(0, unspentCredit() - m_unspentAtLoad);
    if (lag > static_cast<int64_t>(stallLimitSeconds) * (m_bitrate / 8)) {
        warning("Stream host reads too slowly, more than " + std::to_string(stallLimitSeconds) + "s behind");
        return true;
    }
    return false;
}

int64_t senderCore::unspentCredit()
{
    return static_cast<int64_t>(m_credit.rawCredit()) - static_cast<int64_t>(m_credit.creditTaken());
}

bool senderCore::serverStillThere()
{
    pollfd p{m_connection.socket(), POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0)
        return true;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        warning("Stream host connection failed");
        return false;
    }
    // a version-1 server says nothing once the stream runs; what it sends anyway is read and dropped,
    // at most one buffer a pass
    char discard[4096];
    const int r = m_connection.receiveStep(discard, sizeof discard);
    if (r > 0) {
        m_activity = true;
        return true;
    }
    if (r == 0)
        return true;
    warning(m_connection.closedByPeer() ? "Stream host closed the connection" : "Stream host connection failed");
    return false;
}

bool senderCore::streamStep()
{
    if (!serverStillThere())
        return false;
    if (m_totalSent.load() == 0 && m_ring.fill() == 0)
        m_credit.restartCredit();
    if (m_streamBuffer.pending() == 0) {
        m_lastProgress = now();
        const uint64_t credit = m_credit.computeCredit();
        m_streamBuffer.reset();
        if (credit == 0)
            return !connectionTooSlow();
        debug("readavail=" + std::to_string(m_ring.fill()) + " writespace=" + std::to_string(m_ring.space()));
        uint64_t want = std::min<uint64_t>(credit, static_cast<uint64_t>(m_bitrate / 8));
        want = std::min<uint64_t>(want, streamBufferSize);
        const uint32_t loaded = m_ring.read(m_loadArea.data(), static_cast<uint32_t>(want));
        debug("amt loaded=" + std::to_string(loaded));
        if (loaded == 0) {
            sleepFor(0, 333000);
            return !connectionTooSlow();
        }
        m_streamBuffer.writeTHROW(m_loadArea.data(), loaded, true);
        m_credit.take(loaded);
        m_unspentAtLoad = unspentCredit();
    }
    const int r = sendStep(m_streamBuffer);
    if (r < 0) {
        sleepFor(0, 10000);
        return false;
    }
    if (r > 0) {
        m_owner.addBytesSent(static_cast<uint64_t>(r));
        m_totalSent.fetch_add(static_cast<uint64_t>(r));
        debug("bytes sent=" + std::to_string(r));
        m_activity = true;
    }
    return !connectionTooSlow();
}
