/*
 * Takes one DJ connection from login to hang-up as a state machine: run() does one step of the
 * current state and returns what to wait for next. The normal path is EMPTY, NEEDPASS, CHECKPASS,
 * SENDREPLY, GETICY, GETSTREAM, KILL; a denied login goes from SENDREPLY straight to KILL.
 * m_buffer holds first the outgoing reply and then one header line at a time, so it is reset
 * between uses. m_lastActivity is renewed on progress and is what timedOut() measures from. A step
 * that fails throws a runtime_error.
 */
#include "inputs/dj/djProtocolQuelmar.h"

#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "audio/decoders/live/inputRings.h"
#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "base/util/textHelpers.h"
#include "config/config.h"
#include "inputs/listener/protocolSteps.h"
#include "programming/dj/djLog.h"
#include "programming/dj/djLogin.h"

namespace {

const char* const tag = "[DJPROTOCOLQUELMAR] ";
const char* const contentTypeMark = "content-type:audio/";
// the login line of the client library's first connection, which only probes the server
const char* const probeLogin = "!POKE";
// bytes of the login or the header lines taken in one step: a peer that sends nothing but CR bytes
// must not keep the listener from its other connections
const int maxLineBytesPerStep = 2048;

std::runtime_error failure(const std::string& text) { return std::runtime_error(text); }

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

// The clock is moved into m_clock and the later members read it from there, which relies on
// m_clock being declared before m_accepted and m_lastActivity.
djProtocolQuelmar::djProtocolQuelmar(const std::string& peerAddress, int peerPort, protocolClock clock)
    : m_peerAddress(peerAddress), m_peerPort(peerPort), m_clock(std::move(clock)), m_accepted(m_clock()),
      m_buffer(headerLineCapacity), m_lastActivity(m_accepted)
{
}

djProtocolQuelmar::~djProtocolQuelmar()
{
    // A connection destroyed in mid-stream still closes its recording and gives up the air here;
    // after a normal KILL this second pass finds nothing on air to report.
    guardedEnd(djLog(), tag, "~djProtocolQuelmar()", [this] { stateKILL(); });
}

stepResult djProtocolQuelmar::run(int socket)
{
    return guardedStep(djLog(), tag, m_state, KILL, [this, socket] {
        switch (m_state) {
        case EMPTY: return stateEMPTY();
        case NEEDPASS: return stateNEEDPASS(socket);
        case CHECKPASS: return stateCHECKPASS();
        case SENDREPLY: return stateSENDREPLY(socket);
        case GETICY: return stateGETICY(socket);
        case GETSTREAM: return stateGETSTREAM(socket);
        case KILL: return stateKILL();
        default: throw failure("Unknown state " + toString(m_state));
        }
    }, [this](std::string& suffix) { return stepFailureLineDue(m_peerAddress, suffix); });
}

void djProtocolQuelmar::debugState(const char* name) const
{
    if (gOptions.djdebug())
        djLog().debug(std::string(tag) + "State " + name);
}

// Whole seconds and a strict comparison: with a limit of 30, 30 idle seconds pass and 31 fail.
bool djProtocolQuelmar::timedOut() const { return m_clock() - m_lastActivity > gOptions.autodumpsourcetime(); }

void djProtocolQuelmar::reply(const char* text, int32_t next)
{
    m_buffer.reset();
    m_buffer.writeString(text, false);
    // The text is only queued here; stateSENDREPLY() sends it and moves on to next once it is out.
    m_state = SENDREPLY;
    m_nextState = next;
}

stepResult djProtocolQuelmar::stateEMPTY()
{
    debugState("EMPTY");
    m_loginLine.clear();
    m_buffer.reset();
    m_state = NEEDPASS;
    m_nextState = 0;
    m_lastActivity = m_clock();
    return stepResult::waitForRead();
}

stepResult djProtocolQuelmar::stateNEEDPASS(int socket)
{
    debugState("NEEDPASS");
    static const byteReading login{maxLineBytesPerStep, "Socket error ",
                                   "Remote socket was closed while waiting for password"};
    // counted from the accept: a peer that trickles its login does not keep its place
    const auto deadline = [this] {
        if (m_clock() - m_accepted > loginDeadlineSeconds())
            throw failure("Timeout while waiting to receive password");
    };
    // The lambda returns true to end the step with result set, false to take the next byte.
    return readByteByByte(socket, login, deadline, [this](unsigned char byte, stepResult& result) {
        m_lastActivity = m_clock();
        if (byte != '\r' && byte != '\n') {
            m_loginLine.push_back(static_cast<char>(byte));
            // 250 characters pass and the 251st throws; CR bytes are not stored and so do not
            // count.
            if (m_loginLine.size() > maxLoginLength)
                throw failure("Password length has been exceeded");
        }
        if (byte == '\n') {
            if (m_loginLine == probeLogin) {
                djLog().debug(std::string(tag) + "Probe connection (" + probeLogin + ") from " +
                              logEscape(m_peerAddress));
                m_state = KILL;
                result = stepResult::runAgainSoon();
                return true;
            }
            uniString::utf8 name;
            uniString::utf8 password;
            if (!splitDJLogin(uniString::utf8(m_loginLine), name, password))
                throw failure("Received password is in wrong format");
            m_loginName = name;
            m_loginPassword = password;
            m_state = CHECKPASS;
            result = stepResult::waitForWrite();
            return true;
        }
        return false;
    });
}

stepResult djProtocolQuelmar::stateCHECKPASS()
{
    debugState("CHECKPASS");
    m_lastActivity = m_clock();
    const runPermission answer = requestRunPermission(m_loginName, m_loginPassword, m_peerAddress, m_peerPort,
                                                      m_archive, tag, logEscape(m_loginName.toStdString()));
    if (answer == runGranted) {
        djLog().info(std::string(tag) + "Connected");
        reply("OK2\r\nicy-caps:11\r\n\r\n", GETICY);
        return stepResult::waitForWrite();
    }
    // The state stays CHECKPASS, so the manager is asked again after half a second, and
    // m_lastActivity is renewed on each pass.
    if (answer == runWait)
        return stepResult::timer(0, 500000);
    reply("invalid password\r\n", KILL);
    return stepResult::waitForWrite();
}

stepResult djProtocolQuelmar::stateSENDREPLY(int socket)
{
    debugState("SENDREPLY");
    stepResult held;
    // Granted and denied replies both pass here. A held one renews m_lastActivity, so the guard's
    // delay does not use up the time allowed for sending.
    if (answerHeld(held)) {
        m_lastActivity = m_clock();
        return held;
    }
    if (sendPendingReply(m_buffer, socket, m_lastActivity, m_clock)) {
        m_buffer.reset();
        m_state = m_nextState;
        m_nextState = 0;
        m_lastActivity = m_clock();
        // the header window opens with the reply, not before a hold of the answer
        if (m_state == GETICY) {
            m_headerLines = 0;
            m_headerBytes = 0;
            m_headerStart = m_lastActivity;
        }
        return stepResult::runAgainSoon();
    }
    if (timedOut())
        throw failure(std::string("Timeout error in ") + "stateSENDREPLY");
    return stepResult::waitForWrite();
}

stepResult djProtocolQuelmar::stateGETICY(int socket)
{
    debugState("GETICY");
    // The content type is not known before the headers are read, so an empty one is passed.
    if (requestContinuePermission(uniString::utf8()) == continueStop) {
        m_state = KILL;
        return stepResult::runAgainSoon();
    }
    // a whole block, not each line: lines that keep coming must not hold the DJ off the air for ever
    if (timedOut() || m_clock() - m_headerStart > headerBlockSeconds)
        throw failure("Timeout waiting for icy data");
    static const byteReading headers{maxLineBytesPerStep, "Socket error while waiting for icy data ",
                                     "Remote socket closed while waiting for icy data"};
    // No deadline is passed: the checks above run once per step, and a step ends at the latest
    // with the line or the byte limit.
    return readByteByByte(socket, headers, nullptr, [this](unsigned char byte, stepResult& result) {
        m_lastActivity = m_clock();
        // Counts CR and LF too, so a flood of bare CR bytes also comes to an end, at byte 16385.
        if (++m_headerBytes > headerBlockBytes)
            throw failure("Icy data is longer than " + toString(static_cast<unsigned long>(headerBlockBytes)) +
                          " bytes");
        if (byte == '\r')
            return false;
        if (byte != '\n') {
            m_buffer.writeTHROW(&byte, 1, false);
            return false;
        }
        result = stepResult::waitForRead();
        if (m_buffer.pending() > 0) {
            // The 64th line is still parsed; a 65th throws.
            if (m_headerLines >= headerBlockLines)
                throw failure("Icy data has more than " + toString(headerBlockLines) + " lines");
            parseIcyLine();
            m_buffer.reset();
            return true;
        }
        // An empty line ends the block, but only after at least one header line.
        if (m_headerLines == 0)
            throw failure("Empty icy data line");
        m_state = GETSTREAM;
        // Opened only now because the file name needs the stream type, which a header line may
        // have changed.
        if (m_archive)
            m_recording.open(djArchiveFileName(djName(), uniString::utf8(m_streamType)).toStdString());
        return true;
    });
}

void djProtocolQuelmar::parseIcyLine()
{
    ++m_headerLines;
    const std::string line = lowerCase(m_buffer.unsentText());
    const std::size_t at = line.find(contentTypeMark);
    if (at == std::string::npos)
        return;
    // Takes all that follows the mark: "Content-Type:audio/aacp" gives the subtype aacp and the
    // stream type aac. A later matching line replaces an earlier one; with none, the defaults mpeg
    // and mp3 stay.
    m_contentSubtype = line.substr(at + std::string(contentTypeMark).size());
    if (m_contentSubtype == "mp3" || m_contentSubtype == "mpeg")
        m_streamType = "mp3";
    else if (m_contentSubtype == "aac" || m_contentSubtype == "aacp")
        m_streamType = "aac";
    else
        m_streamType = m_contentSubtype;
}

stepResult djProtocolQuelmar::stateGETSTREAM(int socket)
{
    if (!m_streamingLogged) {
        debugState("GETSTREAM");
        m_streamingLogged = true;
    }
    // Asked before each recv(), so once a DJ loses the air no further piece is read.
    if (requestContinuePermission(uniString::utf8(m_contentSubtype)) == continueStop) {
        m_state = KILL;
        m_streamingLogged = false;
        return stepResult::runAgainSoon();
    }
    if (timedOut())
        throw failure("Auto dump timeout receiving stream");
    unsigned char chunk[streamChunk];
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n > 0) {
        m_lastActivity = m_clock();
        lockedRingBuffer* ring = gDjRing;
        const uint32_t stored = ring ? ring->write(chunk, static_cast<uint32_t>(n)) : 0;
        if (stored < static_cast<uint32_t>(n)) {
            // at most one line a second, however fast the DJ sends
            const int64_t now = m_clock();
            // Three overruns in second 40 write one line and hold back two; the next, in second
            // 42, is logged with "(2 more times)".
            if (m_lastTooFastLine != now) {
                std::string held;
                if (m_tooFastHeldBack)
                    held = " (" + toString(static_cast<unsigned long long>(m_tooFastHeldBack)) + " more times)";
                djLog().error(std::string(tag) + "Data arriving too fast. Some has been lost" + held);
                m_lastTooFastLine = now;
                m_tooFastHeldBack = 0;
            } else {
                ++m_tooFastHeldBack;
            }
        }
        // Gets the whole piece, even when the ring took only part of it.
        m_recording.write(chunk, static_cast<std::size_t>(n));
        return stepResult::waitForRead();
    }
    // Neither case ends the stream. m_lastActivity stays as it was, so silence adds up until the
    // timedOut() check above fails a step.
    if (n < 0 && (wouldBlock() || errno == EINTR))
        return stepResult::waitForRead();
    // a DJ who hangs up ends the set; nothing went wrong
    djLog().info(std::string(tag) + "Source dropped connection. disconnecting.");
    m_state = KILL;
    return stepResult::runAgainSoon();
}

// Puts the object back to EMPTY and asks for the connection to be closed. It runs for the KILL
// state and again from the destructor, so it has to bear being repeated; djDone() tells the
// manager only the first time.
stepResult djProtocolQuelmar::stateKILL()
{
    debugState("KILL");
    m_lastActivity = m_clock();
    m_streamingLogged = false;
    m_state = EMPTY;
    m_buffer.reset();
    m_recording.close();
    m_loginLine.clear();
    djDone();
    return stepResult::close();
}
