/*
 * Runs one sender thread that logs in to a streaming server, sends a header block and then feeds
 * it audio, reconnecting after each loss. operator() drives a state machine: SENDPASS queues the
 * password, GETREPLY reads the answer line by line, SENDINFO queues the header and SENDSTREAM
 * passes audio on through m_core. Both queued messages leave through SENDMSG, which then moves to
 * m_nextState. Failures go through kill, which records a reason, and handleKill, which
 * disconnects, clears what the connection left behind and waits before the next attempt.
 */
#include "outputs/quelmar/quelmarStream.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <stdexcept>

#include "base/buffers/lockedRingBuffer.h"
#include "outputs/log/streamLog.h"
#include "base/text/outside/outsideText.h"
#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/quelmar/streamHeaderBlock.h"

namespace {

// the endpoint as its lines name it
std::string makeTag(const uniString::utf8& serverip, int32_t serverport)
{
    return "[STREAM] " + logEscape(serverip.toStdString()) + ":" + std::to_string(serverport);
}

// of what the server sent, as much as a line shows
constexpr std::size_t shownReplyBytes = 200;

bool debugOn()
{
    return gOptions.quelmardebug();
}

const char* const fatalThreadName = "stream sender";

} // namespace

quelmarStream::quelmarStream(const uniString::utf8& serverip, int32_t serverport, const uniString::utf8& password,
                             int32_t bitrate, const uniString::utf8& encoderName, lockedRingBuffer& ring)
    : m_core(*this, ring, bitrate, makeTag(serverip, serverport), debugOn), m_serverip(serverip), m_serverport(serverport),
      m_password(password), m_messageBuffer(messageBufferSize), m_bitrate(bitrate), m_encoderName(encoderName)
{
    setStatus("Disconnected");
    // Used by setState for its debug line; a new state needs an entry here to be named there.
    m_stateNames = {{EMPTY, "EMPTY"},   {SENDPASS, "SENDPASS"},     {KILL, "KILL"},        {SENDMSG, "SENDMSG"},
                    {SENDSTREAM, "SENDSTREAM"}, {GETREPLY, "GETREPLY"}, {SENDINFO, "SENDINFO"}};
}

quelmarStream::~quelmarStream() = default;

void quelmarStream::setState(int32_t next)
{
    m_state = next;
    m_core.debug("State Transition " + m_stateNames[next]);
}

// The thread's body. A requested stop returns 0 directly, while an exception leaves the loop, is
// logged and reaches setFatalStop.
int quelmarStream::operator()()
{
    try {
        m_core.info("giving replay gain calculator a head start");
        if (!waitReplayGainHeadStart())
            return 0;
        m_core.info("running");
        setState(EMPTY);
        m_replyLineCount = 0;
        for (;;) {
            if (stopRequested())
                return 0;
            connectToHost();
            // connectToHost has already waited after a failure, so the loop can go straight back
            // to the stop check and the next attempt.
            if (!m_core.connected())
                continue;
            setState(SENDPASS);
            m_core.info("Connected to host server");
            m_connections.fetch_add(1);
            while (m_core.connected() && !stopRequested()) {
                m_core.clearActivity();
                if (m_state != EMPTY) {
                    // Covers the whole negotiation, so a server that accepts the connection and
                    // then stays silent cannot hold the thread. Once audio flows, streamStep
                    // reports failures instead.
                    if (m_state != SENDSTREAM && m_core.notStreamingInTime())
                        kill(m_arrived.empty() ? "no reply within " + std::to_string(stallLimitSeconds) + " s"
                                               : m_core.dropReason() + " after \"" + logEscape(m_arrived) + "\"");
                    // These are separate tests and not a chain of else, so one pass can go from
                    // SENDPASS through SENDMSG to GETREPLY. SENDINFO comes after SENDMSG, so its
                    // header starts to leave on the next pass. KILL stands last so that a kill by
                    // any handler above it is carried out in the same pass.
                    if (m_state == SENDPASS) handleSendPass();
                    if (m_state == SENDMSG) handleSendMessage();
                    if (m_state == GETREPLY) handleReplyLine();
                    if (m_state == SENDINFO) handleSendInfo();
                    if (m_state == SENDSTREAM) handleSendStream();
                    if (m_state == KILL) handleKill();
                }
                m_core.idle();
            }
        }
    } catch (const std::exception& e) {
        streamLog().error(m_core.logTag() + " " + logEscape(e.what()));
    } catch (...) {
        streamLog().error(m_core.logTag() + " Unknown exception");
    }
    setFatalStop(fatalThreadName);
    return 0;
}

void quelmarStream::connectToHost()
{
    setStatus("Connecting");
    m_core.info("Creating stream socket");
    const std::string host = m_serverip.toStdString();
    in_addr dotted{};
    if (inet_pton(AF_INET, host.c_str(), &dotted) != 1)
        m_core.info("Resolving stream host");
    // The connection goes to the port one above the configured one: 8000 in the settings means
    // 8001 here.
    switch (m_core.connect(host, static_cast<uint16_t>(m_serverport + 1))) {
    case serverConnect::outcome::connected:
    case serverConnect::outcome::stopped:
        return;
    case serverConnect::outcome::noSocket:
        // Ends the thread by way of the catch in operator(), unlike an unresolved or refusing
        // host, which is tried again.
        throw std::runtime_error("Error creating stream socket! Fatal Error!");
    case serverConnect::outcome::unresolved:
        m_core.warning("Error resolving stream host [waiting 30s]");
        setStatus("Error resolving stream host");
        m_core.backOff(25, 5);
        return;
    case serverConnect::outcome::refused:
        m_core.warning("Error connecting to stream host [waiting 30s]: " + m_core.connectFailure());
        setStatus("Error connecting to stream host");
        m_core.backOff(25, 5);
        return;
    }
}

void quelmarStream::warnCutOnce(const std::string& setting, std::size_t bytes, std::size_t keptBytes,
                                const char* what)
{
    // insert reports false for a name already in the set, so reconnecting does not repeat the
    // warning for the same setting.
    if (!m_cutWarned.insert(setting).second)
        return;
    m_core.warning("The setting " + setting + " is " + std::to_string(bytes) + " bytes; only " +
                   std::to_string(keptBytes) + " are sent, so that " + what + " fits " +
                   std::to_string(messageBufferSize) + " bytes");
}

void quelmarStream::handleSendPass()
{
    setStatus("Negotiating");
    const std::string password = m_password.toStdString();
    // Two bytes are kept free for the line end, so that the whole line fits the message buffer.
    const std::string kept = utf8Prefix(password, messageBufferSize - 2);
    if (kept.size() < password.size())
        warnCutOnce("password", password.size(), kept.size(), "the password line");
    const std::string line = kept + "\r\n";
    m_messageBuffer.writeTHROW(line.data(), line.size(), true);
    setState(SENDMSG);
    // Tells handleSendMessage where to go once the line is out; without it the state would become
    // EMPTY, which no handler serves.
    m_nextState = GETREPLY;
}

void quelmarStream::handleSendMessage()
{
    const int r = m_core.sendStep(m_messageBuffer);
    if (r != 0)
        m_core.noteActivity();
    if (r < 0) {
        kill("the server did not take what was sent");
        return;
    }
    // A partial send stays in SENDMSG, and the rest follows on later passes.
    if (m_messageBuffer.pending() == 0) {
        m_messageBuffer.reset();
        setState(m_nextState);
        m_nextState = EMPTY;
    }
}

// Takes at most one complete line per call. Bytes are read singly, so nothing after the line end
// is consumed, and an unfinished line waits in m_replyLine for the next call. For example, "OK2",
// "icy-caps:11" and a blank line take three line ends: the first is checked, the second accepted,
// and the blank one moves on to SENDINFO.
void quelmarStream::handleReplyLine()
{
    for (;;) {
        unsigned char byte = 0;
        const int r = m_core.receiveStep(&byte, 1);
        if (r == 0)
            return;
        if (r < 0) {
            kill(m_core.peerClosed() ? replyText("the server closed the connection") : "the server's reply could not be read");
            return;
        }
        m_core.noteActivity();
        // Keeps the start of the raw reply, line ends included, for the reason that kill logs;
        // longer replies are still read in full but quoted only up to this limit.
        if (m_arrived.size() < shownReplyBytes)
            m_arrived.push_back(static_cast<char>(byte));
        // Dropping the carriage return makes a bare "\r\n" count as an empty line.
        if (byte == '\r' || byte == 0)
            continue;
        if (byte != '\n') {
            // Bounds the memory that a reply without a line end can take.
            if (m_replyLine.size() >= messageBufferSize) {
                m_core.warning("Reply line from server too long, dropping the connection");
                kill(replyText("the server's reply line is too long"));
                return;
            }
            m_replyLine.push_back(static_cast<char>(byte));
            continue;
        }
        const std::string line = m_replyLine;
        // Cleared before the line is judged, so the next call starts a new line whatever the
        // outcome.
        m_replyLine.clear();
        if (line.empty()) {
            setState(SENDINFO);
            m_replyLineCount = 0;
            return;
        }
        // The count tells checkReplyLine whether a line is the first, the only one that decides
        // the login.
        if (checkReplyLine(line))
            ++m_replyLineCount;
        return;
    }
}

bool quelmarStream::checkReplyLine(const std::string& line)
{
    if (m_replyLineCount == 0) {
        // OK may stand anywhere in the line, so text around it does not matter.
        if (line.find("OK") == std::string::npos) {
            m_core.warning("Got response from server[" + logEscape(line) + "]");
            kill(replyText("the server refused the login"));
            m_replyLineCount = 0;
            return false;
        }
        m_core.info("Host server gave success (" + logEscape(line) + ")");
        m_core.info("Stream to " + logEscape(m_serverip.toStdString()) + " established");
        return true;
    }
    // "icy-caps:" and every other line is accepted; the value is not used
    return true;
}

void quelmarStream::handleSendInfo()
{
    std::vector<streamHeaderBlock::cutSetting> cuts;
    // The builder is given the buffer's size as its limit and lists the settings it had to
    // shorten, which are then warned about like the password.
    const std::string block = streamHeaderBlock::build(m_bitrate, m_encoderName, messageBufferSize, &cuts);
    for (const auto& cut : cuts)
        warnCutOnce(cut.setting, cut.bytes, cut.keptBytes, "the stream header");
    m_messageBuffer.writeTHROW(block.data(), block.size(), true);
    setState(SENDMSG);
    m_nextState = SENDSTREAM;
    m_core.startStreaming();
    m_core.info("Sending stream information");
    setStatus("OK");
    // Armed anew for each connection, so m_onStreamUp is called at most once per connection.
    m_upPending = true;
    // The total may carry over from earlier connections, so only its growth from here shows that
    // this one is sending.
    m_sentAtStart = m_core.totalSent();
}

void quelmarStream::handleSendStream()
{
    if (m_core.streamStep()) {
        // the server has the header block once the first audio follows it: the stream is up
        if (m_upPending && m_core.totalSent() > m_sentAtStart) {
            m_upPending = false;
            if (m_onStreamUp)
                m_onStreamUp();
        }
        return;
    }
    // The state is KILL before the callback runs, but the socket is closed only afterwards, by
    // handleKill. Failures during the negotiation end in kill alone, without m_onStreamLost.
    kill(m_core.dropReason().empty() ? "the stream could not be sent" : m_core.dropReason());
    if (m_onStreamLost)
        m_onStreamLost();
}

// Only records the reason and changes the state; the connection stays open until handleKill. A
// second kill before that replaces the reason.
void quelmarStream::kill(const std::string& reason)
{
    m_killReason = reason;
    setState(KILL);
}

std::string quelmarStream::replyText(const std::string& what) const
{
    if (m_arrived.empty())
        return what + ", nothing arrived";
    return what + " after \"" + logEscape(m_arrived) + "\"";
}

void quelmarStream::handleKill()
{
    setStatus("Disconnected");
    m_core.warning("Disconnecting from stream host [waiting 10s]: " + (m_killReason.empty() ? "stopping" : m_killReason));
    m_killReason.clear();
    // Emptied so that messages about the next connection quote only what that one received.
    m_arrived.clear();
    m_core.disconnect();
    // Restarted so that the count from the lost connection does not carry into the next one.
    m_core.restartCredit();
    setState(EMPTY);
    // A half-sent message or a half-read line must not run into the next login.
    m_messageBuffer.reset();
    m_replyLine.clear();
    m_replyLineCount = 0;
    m_core.backOff(5, 5);
}
