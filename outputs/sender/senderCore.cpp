#include "outputs/sender/senderCore.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "base/buffers/lockedRingBuffer.h"
#include "base/net/sockets/socketOps.h"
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

// "connection refused": the system's text, as a reason after a line's own text
std::string systemErrorText(int error)
{
    if (error == 0)
        return "unknown error";
    std::string text = socketOps::errorText(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

senderCore::senderCore(baseBroadcaster& owner, lockedRingBuffer& ring, int32_t bitrate, std::string logTag,
                       std::function<bool()> debugOn)
    : m_owner(owner), m_ring(ring), m_bitrate(bitrate), m_logTag(std::move(logTag)), m_debugOn(std::move(debugOn)),
      m_credit(bitrate, ring, m_logTag + " ", m_debugOn), m_streamBuffer(streamBufferSize),
      m_loadArea(new uint8_t[streamBufferSize]) // not zeroed: a piece is at most a second of audio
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

void senderCore::setChunkFraming(chunkFramer framer, uint32_t largestChunk)
{
    m_framer = std::move(framer);
    m_largestChunk = largestChunk;
}

void senderCore::dropWarning(const std::string& text)
{
    m_dropReason = text;
    warning(text);
}

serverConnect::outcome senderCore::connect(const std::string& host, uint16_t port)
{
    // a reason belongs to the connection it ended
    m_dropReason.clear();
    markStalled(true);
    const serverConnect::outcome what = m_connection.open(host, port, connectLimitSeconds);
    if (what == serverConnect::outcome::connected)
        m_connectedAt = m_lastProgress = now();
    return what;
}

std::string senderCore::connectFailure() const
{
    return systemErrorText(m_connection.openError());
}

void senderCore::disconnect()
{
    m_connection.close();
    m_streaming = false;
    m_sharedStreaming.store(false);
    markStalled(true);
    m_replyDueAt = 0;
    m_streamBuffer.reset();
}

void senderCore::restartCredit()
{
    m_credit.restartCredit();
    publishCredit();
}

void senderCore::publishCredit()
{
    m_sharedCreditTaken.store(m_credit.creditTaken());
    m_sharedCreditStart.store(m_credit.creditStart());
}

uint64_t senderCore::creditInHand() const
{
    if (!m_sharedStreaming.load())
        return 0;
    const uint64_t start = m_sharedCreditStart.load();
    const uint64_t taken = m_sharedCreditTaken.load();
    const uint64_t clock = timeMillis();
    if (clock < start)
        return 0;
    const double ringRate = m_ring.rate();
    const double rate = ringRate < 0.0 ? static_cast<double>(m_bitrate) : ringRate;
    const auto raw = static_cast<uint64_t>(rate / 8000.0 * static_cast<double>(clock - start));
    // a read between a restart's two stores sees a count that is off: never more than one step
    const uint64_t inHand = raw > taken ? raw - taken : 0;
    return std::min<uint64_t>(inHand, static_cast<uint64_t>(std::max<int32_t>(0, m_bitrate / 8)));
}

int senderCore::sendStep(sendBuffer<>& buffer)
{
    const int sent = m_connection.sendStep(buffer);
    return noteSendStep(sent, buffer.pending());
}

int senderCore::sendStep(lockedSendBuffer& buffer)
{
    const int sent = m_connection.sendStep(buffer);
    return noteSendStep(sent, buffer.pending());
}

int senderCore::noteSendStep(int sent, std::size_t stillPending)
{
    if (sent > 0)
        m_lastProgress = now();
    else if (sent == 0 && stillPending > 0)
        m_wait = waitReason::socketSpace;
    return sent;
}

int senderCore::receiveStep(void* into, std::size_t most)
{
    const int r = m_connection.receiveStep(into, most);
    if (r > 0)
        m_lastProgress = now();
    else if (r == 0)
        m_wait = waitReason::reply;
    return r;
}

bool senderCore::notStreamingInTime()
{
    if (now() - m_connectedAt <= stallLimitSeconds)
        return false;
    dropWarning("Server did not accept the stream within " + std::to_string(stallLimitSeconds) + "s");
    return true;
}

void senderCore::expectReply()
{
    m_replyDueAt = now() + stallLimitSeconds;
}

bool senderCore::replyOverdue()
{
    if (m_replyDueAt == 0 || now() <= m_replyDueAt)
        return false;
    dropWarning("No reply from stream host within " + std::to_string(stallLimitSeconds) + "s");
    return true;
}

bool senderCore::batchTooSlow(uint64_t pendingBytes)
{
    if (pendingBytes == 0 || now() - m_lastProgress <= stallLimitSeconds)
        return false;
    dropWarning("No progress sending to stream host for " + std::to_string(stallLimitSeconds) + "s");
    return true;
}

void senderCore::startStreaming()
{
    m_streaming = true;
    m_queuedAtSend = 0;
    m_streamBuffer.reset();
    restartCredit();
    m_sharedStreaming.store(true);
    markStalled(false);
}

void senderCore::markStalled(bool stalled)
{
    // not streaming, from the connect to the stream, and from a drop through the back-off: the ring
    // then tells nothing of what a server holds, and must not hold the other endpoints back
    if (gBroadcastStallManager)
        gBroadcastStallManager->setStall(&m_owner, stalled);
}

void senderCore::backOff(int32_t stalledSeconds, int32_t dataSeconds)
{
    broadcastStallManager::waitWhileStalled(&m_owner, stalledSeconds, m_ring);
    // the wait the log line announced is the wait that follows: what the data did not need is
    // spent stalled, where the ring cannot hold the other endpoints back
    const int unusedMs = broadcastStallManager::waitForData(&m_owner, dataSeconds, m_ring);
    // the audio the data wait gathered is kept for the next connection; only a ring near full, whose
    // encoder would soon hold the others back, is emptied
    broadcastStallManager::waitWhileStalledFor(&m_owner, unusedMs, m_ring, m_ring.size() - m_ring.size() / 4);
}

int senderCore::millisToDropRule()
{
    // not yet streaming: the limit counts from the connect; streaming: from the last progress
    double left = (m_streaming ? m_lastProgress : m_connectedAt) + stallLimitSeconds - now();
    if (m_replyDueAt != 0)
        left = m_streaming ? std::min(left, m_replyDueAt - now()) : m_replyDueAt - now();
    return left > 0 ? static_cast<int>(left * 1000.0) + 1 : 1;
}

void senderCore::idle()
{
    if (m_activity || stopRequested() || !m_connection.isOpen())
        return;
    switch (m_wait) {
    case waitReason::reply:
        m_connection.waitReadable(millisToDropRule());
        return;
    case waitReason::socketSpace:
        m_connection.waitWritable(millisToDropRule());
        return;
    case waitReason::data:
        // the ring is empty: the encoder's writes wake this once a chunk worth sending is there; the
        // limit lets a server that went away meanwhile be noticed
        m_ring.waitForFill(m_dataWanted, stallLimitSeconds * 1000);
        return;
    case waitReason::credit: {
        // the credit runs on the multiplied clock, the wait on the real one
        const uint64_t clockMs = m_credit.millisUntilFloor();
        const int64_t multiplier = std::max<int64_t>(1, gTimeMultiplier.load());
        const uint64_t realMs = clockMs == UINT64_MAX ? UINT64_MAX : (clockMs + multiplier - 1) / multiplier;
        const uint64_t limitMs = static_cast<uint64_t>(stallLimitSeconds) * 1000;
        waitForStop(static_cast<int>(std::max<uint64_t>(1, std::min(realMs, limitMs)))); // a clock signals nothing
        return;
    }
    }
}

bool senderCore::connectionTooSlow(bool tookAudio)
{
    const uint64_t pending = m_streamBuffer.pending();
    if (pending > 0 && now() - m_lastProgress > stallLimitSeconds) {
        dropWarning("No progress sending to stream host for " + std::to_string(stallLimitSeconds) + "s");
        return true;
    }
    // the rule holds while the encoder produces: the ring holds data, or this pass took some (a
    // sender that keeps up empties the ring; its lag then sits in the kernel's queue)
    if (!tookAudio && m_ring.fill() == 0)
        return false;
    // audio the server has not taken yet: in the kernel's queue, in the chunk being sent, and the
    // credit that grew while that chunk waited
    int64_t lag = static_cast<int64_t>(pending) + m_queuedAtSend;
    if (pending > 0)
        lag += std::max<int64_t>(0, unspentCredit() - m_unspentAtLoad);
    if (lag > static_cast<int64_t>(stallLimitSeconds) * (m_bitrate / 8)) {
        dropWarning("Stream host reads too slowly, more than " + std::to_string(stallLimitSeconds) + "s behind");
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
        dropWarning("Stream host connection failed");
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
    dropWarning(m_connection.closedByPeer() ? "Stream host closed the connection" : "Stream host connection failed");
    return false;
}

bool senderCore::streamStep()
{
    if (!serverStillThere())
        return false;
    const bool neverSent = m_totalSent.load() == 0;
    if (neverSent && m_ring.fill() == 0) {
        restartCredit();
        // no credit grows before the encoder's first data: wait for that data
        m_wait = waitReason::data;
        m_dataWanted = 1;
    }
    bool tookAudio = false;
    if (m_streamBuffer.pending() == 0) {
        m_lastProgress = now();
        const uint64_t credit = m_credit.computeCredit();
        // a clock that stepped back restarted the count
        publishCredit();
        m_streamBuffer.reset();
        if (credit == 0) {
            if (m_wait != waitReason::data)
                m_wait = waitReason::credit;
            return !connectionTooSlow(false);
        }
        debug("readavail=" + std::to_string(m_ring.fill()) + " writespace=" + std::to_string(m_ring.space()));
        uint64_t want = std::min<uint64_t>(credit, static_cast<uint64_t>(m_bitrate / 8));
        want = std::min<uint64_t>(want, std::min<uint64_t>(streamBufferSize, m_largestChunk));
        const uint32_t loaded = m_ring.read(m_loadArea.get(), static_cast<uint32_t>(want));
        debug("amt loaded=" + std::to_string(loaded));
        if (loaded == 0) {
            // credit is there: send again once a third of a second of audio has come
            m_wait = waitReason::data;
            m_dataWanted = std::min(static_cast<uint32_t>(std::max<int32_t>(1, m_bitrate / 24)),
                                    std::max<uint32_t>(1, m_ring.size() / 2));
            return !connectionTooSlow(false);
        }
        if (m_framer)
            m_framer(m_streamBuffer, m_loadArea.get(), loaded);
        else
            m_streamBuffer.writeTHROW(m_loadArea.get(), loaded, true);
        m_credit.take(loaded);
        publishCredit();
        m_unspentAtLoad = unspentCredit();
        tookAudio = true;
    }
    const int r = sendStep(m_streamBuffer);
    if (r < 0)
        return false;
    if (r > 0) {
        m_queuedAtSend = m_connection.queuedBytes();
        m_owner.addBytesSent(static_cast<uint64_t>(r));
        m_totalSent.fetch_add(static_cast<uint64_t>(r));
        debug("bytes sent=" + std::to_string(r));
        m_activity = true;
    }
    return !connectionTooSlow(tookAudio);
}
