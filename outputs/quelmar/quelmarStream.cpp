#include "outputs/quelmar/quelmarStream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "base/buffers/lockedRingBuffer.h"
#include "base/logging/logger.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/replayGainHeadStart.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/net/serverConnect.h"
#include "outputs/quelmar/streamHeaderBlock.h"

namespace {

std::string makeTag()
{
    return "[STREAM] " + std::to_string(std::rand());
}

bool debugOn()
{
    return gOptions.quelmardebug();
}

void debug(const std::string& text)
{
    if (debugOn())
        gLogger->post(Wexo_logger::debugMessage(text));
}

double now()
{
    return wallClockSeconds();
}

const char* const fatalThreadName = "stream sender";

} // namespace

quelmarStream::quelmarStream(const uniString::utf8& serverip, int32_t serverport, const uniString::utf8& password,
                             int32_t bitrate, const uniString::utf8& encoderName, lockedRingBuffer& ring)
    : m_logTag(makeTag()), m_serverip(serverip), m_serverport(serverport), m_password(password),
      m_messageBuffer(messageBufferSize), m_streamBuffer(streamBufferSize), m_loadArea(streamBufferSize),
      m_credit(bitrate, ring, m_logTag + " ", debugOn), m_bitrate(bitrate), m_encoderName(encoderName), m_ring(ring)
{
    setStatus("Disconnected");
    m_stateNames = {{EMPTY, "EMPTY"},   {SENDPASS, "SENDPASS"},     {KILL, "KILL"},        {SENDMSG, "SENDMSG"},
                    {SENDSTREAM, "SENDSTREAM"}, {GETREPLY, "GETREPLY"}, {SENDINFO, "SENDINFO"}};
}

quelmarStream::~quelmarStream()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

void quelmarStream::info(const std::string& text)
{
    gLogger->post(Wexo_logger::infoMessage(m_logTag + " " + text));
}

void quelmarStream::warning(const std::string& text)
{
    gLogger->post(Wexo_logger::warningMessage(m_logTag + " " + text));
}

void quelmarStream::setState(int32_t next)
{
    m_state = next;
    debug(m_logTag + " State Transition " + m_stateNames[next]);
}

int quelmarStream::operator()()
{
    try {
        info("giving replay gain calculator a head start");
        if (!waitReplayGainHeadStart())
            return 0;
        info("running");
        setState(EMPTY);
        m_replyLineCount = 0;
        for (;;) {
            if (stopRequested())
                return 0;
            connectToHost();
            if (m_socket < 0)
                continue;
            setState(SENDPASS);
            info("Connected to host server");
            m_connections.fetch_add(1);
            m_connectedAt = m_lastProgress = now();
            while (m_socket >= 0 && !stopRequested()) {
                m_activity = false;
                if (m_state != EMPTY) {
                    if (m_state != SENDSTREAM && now() - m_connectedAt > stallLimitSeconds) {
                        warning("Server did not accept the stream within " + std::to_string(stallLimitSeconds) + "s");
                        setState(KILL);
                    }
                    if (m_state == SENDPASS) handleSendPass();
                    if (m_state == SENDMSG) handleSendMessage();
                    if (m_state == GETREPLY) handleReplyLine();
                    if (m_state == SENDINFO) handleSendInfo();
                    if (m_state == SENDSTREAM) handleSendStream();
                    if (m_state == KILL) handleKill();
                }
                if (!m_activity && !stopRequested())
                    sleepFor(0, 10000);
            }
        }
    } catch (const std::exception& e) {
        gLogger->post(Wexo_logger::errorMessage(m_logTag + " " + logEscape(e.what())));
    } catch (...) {
        gLogger->post(Wexo_logger::errorMessage(m_logTag + " Unknown exception"));
    }
    setFatalStop(fatalThreadName);
    return 0;
}

void quelmarStream::backOff(int32_t stalledSeconds, int32_t dataSeconds)
{
    broadcastStallManager::waitWhileStalled(this, stalledSeconds, m_ring);
    broadcastStallManager::waitForData(this, dataSeconds, m_ring);
}

void quelmarStream::connectToHost()
{
    setStatus("Connecting");
    info("Creating stream socket");
    const std::string host = m_serverip.toStdString();
    in_addr dotted{};
    if (inet_pton(AF_INET, host.c_str(), &dotted) != 1)
        info("Resolving stream host");
    const auto attempt =
        serverConnect::connectTo(host, static_cast<uint16_t>(m_serverport + 1), connectLimitSeconds);
    switch (attempt.what) {
    case serverConnect::outcome::connected:
        m_socket = attempt.socket;
        return;
    case serverConnect::outcome::noSocket:
        throw std::runtime_error("Error creating stream socket! Fatal Error!");
    case serverConnect::outcome::stopped:
        return;
    case serverConnect::outcome::unresolved:
        warning("Error resolving stream host [waiting 30s]");
        setStatus("Error resolving stream host");
        backOff(25, 5);
        return;
    case serverConnect::outcome::refused:
        warning("Error connecting to stream host [waiting 30s]");
        setStatus("Error connecting to stream host");
        backOff(25, 5);
        return;
    }
}

int quelmarStream::sendSome(sendBuffer<>& buffer)
{
    if (buffer.pending() == 0)
        return 0;
    errno = 0;
    const int r = buffer.sendPending(m_socket);
    if (r > 0) {
        m_lastProgress = now();
        return r;
    }
    const int error = errno;
    if (error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return 0;
    return -1;
}

void quelmarStream::warnCutOnce(const std::string& setting, std::size_t bytes, std::size_t keptBytes,
                                const char* what)
{
    if (!m_cutWarned.insert(setting).second)
        return;
    warning("The setting " + setting + " is " + std::to_string(bytes) + " bytes; only " + std::to_string(keptBytes) +
            " are sent, so that " + what + " fits " + std::to_string(messageBufferSize) + " bytes");
}

void quelmarStream::handleSendPass()
{
    setStatus("Negotiating");
    const std::string password = m_password.toStdString();
    const std::string kept = utf8Prefix(password, messageBufferSize - 2);
    if (kept.size() < password.size())
        warnCutOnce("password", password.size(), kept.size(), "the password line");
    const std::string line = kept + "\r\n";
    m_messageBuffer.writeTHROW(line.data(), line.size(), true);
    setState(SENDMSG);
    m_nextState = GETREPLY;
}

void quelmarStream::handleSendMessage()
{
    const int r = sendSome(m_messageBuffer);
    if (r != 0)
        m_activity = true;
    if (r < 0) {
        setState(KILL);
        return;
    }
    if (m_messageBuffer.pending() == 0) {
        m_messageBuffer.reset();
        setState(m_nextState);
        m_nextState = EMPTY;
    }
}

void quelmarStream::handleReplyLine()
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t r = ::recv(m_socket, &byte, 1, 0);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (r <= 0) {
            setState(KILL);
            return;
        }
        m_activity = true;
        m_lastProgress = now();
        if (byte == '\r' || byte == 0)
            continue;
        if (byte != '\n') {
            if (m_replyLine.size() >= messageBufferSize) {
                warning("Reply line from server too long, dropping the connection");
                setState(KILL);
                return;
            }
            m_replyLine.push_back(static_cast<char>(byte));
            continue;
        }
        const std::string line = m_replyLine;
        m_replyLine.clear();
        if (line.empty()) {
            setState(SENDINFO);
            m_replyLineCount = 0;
            return;
        }
        if (checkReplyLine(line))
            ++m_replyLineCount;
        return;
    }
}

bool quelmarStream::checkReplyLine(const std::string& line)
{
    if (m_replyLineCount == 0) {
        if (line.find("OK") == std::string::npos) {
            warning("Got response from server[" + logEscape(line) + "]");
            setState(KILL);
            m_replyLineCount = 0;
            return false;
        }
        info("Host server gave success (" + logEscape(line) + ")");
        info("Stream to " + logEscape(m_serverip.toStdString()) + " established");
        return true;
    }
    // "icy-caps:" and every other line is accepted; the value is not used
    return true;
}

void quelmarStream::handleSendInfo()
{
    std::vector<streamHeaderBlock::cutSetting> cuts;
    const std::string block = streamHeaderBlock::build(m_bitrate, m_encoderName, messageBufferSize, &cuts);
    for (const auto& cut : cuts)
        warnCutOnce(cut.setting, cut.bytes, cut.keptBytes, "the stream header");
    m_messageBuffer.writeTHROW(block.data(), block.size(), true);
    setState(SENDMSG);
    m_nextState = SENDSTREAM;
    m_streamBuffer.reset();
    m_credit.restartCredit();
    info("Sending stream information");
    setStatus("OK");
}

bool quelmarStream::connectionTooSlow()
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
    int queued = 0;
    if (ioctl(m_socket, SIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    int64_t lag = static_cast<int64_t>(pending) + queued;
    if (pending > 0)
        lag += std::max<int64_t>(0, unspentCredit() - m_unspentAtLoad);
    if (lag > static_cast<int64_t>(stallLimitSeconds) * (m_bitrate / 8)) {
        warning("Stream host reads too slowly, more than " + std::to_string(stallLimitSeconds) + "s behind");
        return true;
    }
    return false;
}

int64_t quelmarStream::unspentCredit()
{
    return static_cast<int64_t>(m_credit.rawCredit()) - static_cast<int64_t>(m_credit.creditTaken());
}

void quelmarStream::handleSendStream()
{
    if (streamStep())
        return;
    setState(KILL);
    if (m_onStreamLost)
        m_onStreamLost();
}

bool quelmarStream::serverStillThere()
{
    pollfd p{m_socket, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0)
        return true;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        warning("Stream host connection failed");
        return false;
    }
    // a version-1 server says nothing once the stream runs; what it sends anyway is read and dropped,
    // at most one buffer a pass
    char discard[4096];
    const ssize_t r = ::recv(m_socket, discard, sizeof discard, MSG_DONTWAIT);
    if (r > 0) {
        m_activity = true;
        return true;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    warning(r == 0 ? "Stream host closed the connection" : "Stream host connection failed");
    return false;
}

bool quelmarStream::streamStep()
{
    if (!serverStillThere())
        return false;
    if (m_totalSent.load() == 0 && m_ring.fill() == 0)
        m_credit.restartCredit();
    if (m_streamBuffer.pending() == 0) {
        m_lastProgress = now();
        const uint64_t credit = m_credit.computeCredit();
        m_streamBuffer.reset();
        if (credit == 0) {
            return !connectionTooSlow();
        }
        debug(m_logTag + " readavail=" + std::to_string(m_ring.fill()) + " writespace=" +
              std::to_string(m_ring.space()));
        uint64_t want = std::min<uint64_t>(credit, static_cast<uint64_t>(m_bitrate / 8));
        want = std::min<uint64_t>(want, streamBufferSize);
        const uint32_t loaded = m_ring.read(m_loadArea.data(), static_cast<uint32_t>(want));
        debug(m_logTag + " amt loaded=" + std::to_string(loaded));
        if (loaded == 0) {
            sleepFor(0, 333000);
            return !connectionTooSlow();
        }
        m_streamBuffer.writeTHROW(m_loadArea.data(), loaded, true);
        m_credit.take(loaded);
        m_unspentAtLoad = unspentCredit();
    }
    const int r = sendSome(m_streamBuffer);
    if (r < 0) {
        sleepFor(0, 10000);
        return false;
    }
    if (r > 0) {
        addBytesSent(static_cast<uint64_t>(r));
        m_totalSent.fetch_add(static_cast<uint64_t>(r));
        debug(m_logTag + " bytes sent=" + std::to_string(r));
        m_activity = true;
    }
    return !connectionTooSlow();
}

void quelmarStream::handleKill()
{
    setStatus("Disconnected");
    warning("Disconnecting from stream host [waiting 10s]");
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    m_credit.restartCredit();
    setState(EMPTY);
    m_messageBuffer.reset();
    m_replyLine.clear();
    m_replyLineCount = 0;
    backOff(5, 5);
}
