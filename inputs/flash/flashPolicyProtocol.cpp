/*
 * Answers a policy request over one connection, one state per run() call. Each handler sets
 * m_state for the next call and returns what the listener should wait for, so the handlers do not
 * call each other. A handler that cannot go on throws; guardedStep() turns that into a log line
 * and the KILL state, whose step asks for the close. m_lastActivity is shared by the states:
 * reading and checking refresh it, and sending measures its stall against it.
 */
#include "inputs/flash/flashPolicyProtocol.h"

#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "base/files/regularFile.h"
#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "config/config.h"
#include "inputs/listener/listenerLog.h"
#include "inputs/listener/protocolSteps.h"

namespace {

const char* const tag = "[FLASHPOLICYSERVER] ";
const char* const policyRequest = "<policy-file-request/>";
// bytes taken from the socket in one step, so a peer that streams junk does not hold up the others
const int maxBytesPerStep = 1024;

std::runtime_error failure(const std::string& text) { return std::runtime_error(text); }

} // namespace

// Members are initialised in declaration order, so m_clock must stay declared ahead of m_accepted
// and m_lastActivity. The request time starts here, not at the first run().
flashPolicyProtocol::flashPolicyProtocol(const std::string& peerAddress, int peerPort, protocolClock clock)
    : m_peerAddress(peerAddress), m_peerPort(peerPort), m_clock(std::move(clock)), m_accepted(m_clock()),
      m_lastActivity(m_accepted)
{
}

flashPolicyProtocol::~flashPolicyProtocol()
{
    // The result of stateKILL() is dropped, as the socket is the listener's to close. An exception
    // that left a destructor would end the process, hence the guard.
    guardedEnd(listenerLog(), tag, "~flashPolicyProtocol()", [this] {
        stateKILL();
        m_reply.release();
    });
}

stepResult flashPolicyProtocol::run(int socket)
{
    // m_state goes in by reference, so a handler that throws leaves it at KILL for the next run().
    return guardedStep(listenerLog(), tag, m_state, KILL, [this, socket] {
        switch (m_state) {
        case EMPTY: return stateEMPTY();
        case NEEDREQ: return stateNEEDREQ(socket);
        case CHECKREQ: return stateCHECKREQ();
        case SENDREPLY: return stateSENDREPLY(socket);
        case KILL: return stateKILL();
        default: throw failure("Unknown state " + toString(m_state));
        }
    }, [this](std::string& suffix) { return failureLineDue(suffix); });
}

bool flashPolicyProtocol::failureLineDue(std::string& suffix)
{
    if (!m_failureLines)
        return true;
    uint64_t count = 0;
    // A false answer only holds back the log line; guardedStep() still moves the connection to
    // KILL.
    if (!m_failureLines->note(m_peerAddress, countedLine::clock::now(), count))
        return false;
    suffix = count > 1 ? " (" + countedLine::sinceLastLine(count) + ")" : "";
    return true;
}

void flashPolicyProtocol::debugState(const char* name) const
{
    if (gOptions.flashpolicyserverdebug())
        listenerLog().debug(std::string(tag) + "State " + name);
}

stepResult flashPolicyProtocol::stateEMPTY()
{
    debugState("EMPTY");
    m_request.clear();
    m_state = NEEDREQ;
    m_nextState = 0;
    m_lastActivity = m_clock();
    return stepResult::waitForRead();
}

stepResult flashPolicyProtocol::stateNEEDREQ(int socket)
{
    debugState("NEEDREQ");
    static const byteReading request{maxBytesPerStep, "Socket error ",
                                     "Remote socket was closed while waiting for request"};
    // counted from the accept, so a peer cannot keep its place by trickling bytes
    const auto deadline = [this] {
        // Whole seconds and a strict comparison: accepted at 100, the test passes at 110 and
        // throws at 111. It also runs on steps that find no byte, which is how a silent peer is
        // timed out.
        if (m_clock() - m_accepted > requestSeconds)
            throw failure("Timeout while waiting for request");
    };
    return readByteByByte(socket, request, deadline, [this](unsigned char byte, stepResult& result) {
        m_lastActivity = m_clock();
        // The NUL ends the request and is not stored. The step then asks to run again rather than
        // to read, because the peer may send nothing more.
        if (byte == 0) {
            m_state = CHECKREQ;
            result = stepResult::runAgainSoon();
            return true;
        }
        // Other bytes are dropped without an error and do not count towards the length.
        if (byte >= 0x20 && byte <= 0x7E) {
            m_request.push_back(static_cast<char>(byte));
            // Tested after the push, so 1024 characters are accepted and the 1025th throws.
            if (m_request.size() > maxRequestLength)
                throw failure("Request length has been exceeded");
        }
        return false;
    });
}

stepResult flashPolicyProtocol::stateCHECKREQ()
{
    debugState("CHECKREQ");
    // The peer's text goes into the message as it is; guardedStep() escapes it before logging.
    if (m_request != policyRequest)
        throw failure("Unknown request " + m_request);
    m_reply.release();
    m_haveReply = false;
    std::string content;
    std::string why;
    // read anew for every request; the size bound keeps a device or a huge file from taking the memory
    if (readRegularFile(gOptions.flashpolicyfile().toStdString(), maxPolicyFileBytes, content, why) &&
        !content.empty()) {
        m_reply.allocate(content.size());
        m_reply.writeTHROW(content.data(), content.size(), false);
        m_haveReply = true;
    }
    // A file that could not be read and an empty one both end here.
    if (!m_haveReply)
        throw failure("Flash policy file is missing");
    m_state = SENDREPLY;
    m_nextState = KILL;
    // Restarts the stall time, which would otherwise still run from the last request byte.
    m_lastActivity = m_clock();
    return stepResult::waitForWrite();
}

stepResult flashPolicyProtocol::stateSENDREPLY(int socket)
{
    debugState("SENDREPLY");
    if (!m_haveReply)
        throw failure("Flash policy file is missing");
    // Progress moves m_lastActivity, so the test below limits the time since the last bytes went
    // out, not the time of the whole reply.
    if (sendPendingReply(m_reply, socket, m_lastActivity, m_clock)) {
        m_reply.reset();
        m_state = m_nextState;
        m_nextState = 0;
        return stepResult::runAgainSoon();
    }
    if (m_clock() - m_lastActivity > replyStallSeconds)
        throw failure(std::string("Timeout error in ") + "stateSENDREPLY");
    return stepResult::waitForWrite();
}

// A connection that ends through this state comes here again from its destructor, so this must
// stay harmless when repeated.
stepResult flashPolicyProtocol::stateKILL()
{
    debugState("KILL");
    m_state = EMPTY;
    m_request.clear();
    return stepResult::close();
}
