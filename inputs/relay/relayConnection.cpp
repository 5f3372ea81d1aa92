/*
 * Connects to a streaming server, sends it the GET and reads the response header, leaving the
 * stream to whoever uses the socket. The constructor connects and sends, so readHeader can follow
 * directly, and waitForData serves the stream after it. Sending and reading work alike: try the
 * socket, ask the abort test, then wait in slices until it is ready. Failures and aborts leave as
 * std::runtime_error, whose text tells them apart.
 */
#include "inputs/relay/relayConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "base/net/sockets/serverConnect.h"
#include "base/net/sockets/socketOps.h"
#include "base/net/sockets/socketWait.h"
#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "config/config.h"
#include "config/versionInfo.h"
#include "inputs/relay/relayLog.h"
#include "inputs/relay/relayReceive.h"

namespace {

// The longest stretch of a socket wait between two abort tests.
const int kSliceMs = 1000;

bool debugWanted() { return gOptions.sourcerelaydebug(); }

// Turns a failed connect into the exception's text. The constructor handles a stopped attempt
// first, so the default case is left with errors of the connect itself, where a timeout gets its
// own wording.
std::string connectFailure(const serverConnect::result& r, const relayRequest& target)
{
    switch (r.what) {
    case serverConnect::outcome::unresolved:
        return "Could not resolve " + target.host();
    case serverConnect::outcome::noSocket:
        return "Could not create socket: " + socketOps::errorText(r.error);
    default:
        if (r.error == ETIMEDOUT)
            return "Timeout while connecting";
        return "Connect failure: " + socketOps::errorText(r.error);
    }
}

} // namespace

// Formats in two passes: the first only measures, the second writes. Host and path go in as they
// are, which relies on relayRequest having refused control characters.
std::string relayConnection::greeting(const relayRequest& target)
{
    static const char kTemplate[] = "GET %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: %s\r\nAccept: */*\r\n"
                                    "Icy-MetaData:1\r\nConnection: close\r\n\r\n";
    const std::string agent = "Zintaro/2.1 vandrel/" + versionString().toStdString();
    const int n = std::snprintf(nullptr, 0, kTemplate, target.path().c_str(), target.host().c_str(), agent.c_str());
    if (n < 1)
        throw std::runtime_error("Bad return value from snprintf()");
    // The count from snprintf leaves out the NUL it writes, so the text is one byte longer for the
    // second pass and cut back afterwards.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    if (std::snprintf(&text[0], text.size(), kTemplate, target.path().c_str(), target.host().c_str(),
                      agent.c_str()) != n)
        throw std::runtime_error("Inconsistent return value from snprintf()");
    text.resize(static_cast<std::size_t>(n));
    return text;
}

relayConnection::relayConnection(const relayRequest& target, abortTest shouldAbort)
    : m_shouldAbort(std::move(shouldAbort))
{
    const std::string abortText = "Connection aborted for " + target.text();
    if (debugWanted())
        relayLog().debug("[SOURCERELAY] Will attempt to connect to " + logEscape(target.text()));
    // The limit is passed as 15000 / 1000 = 15, and the abort test goes along so that the connect
    // can be stopped too.
    const serverConnect::result r = serverConnect::connectTo(target.host(), static_cast<uint16_t>(target.port()),
                                                             kWaitMs / 1000, m_shouldAbort);
    // An abort is told from a failure first, because connectFailure has no wording for it.
    if (r.what == serverConnect::outcome::stopped)
        throw std::runtime_error(abortText);
    if (r.what != serverConnect::outcome::connected)
        throw std::runtime_error(connectFailure(r, target));
    m_socket = r.socket;
    if (debugWanted())
        relayLog().debug("[SOURCERELAY] Connected to " + logEscape(target.text()));
    const std::string request = greeting(target);
    if (debugWanted())
        relayLog().debug("[SOURCERELAY] Sending HTTP greeting " + logEscape(request));
    send(request, abortText);
    if (debugWanted())
        relayLog().debug("[SOURCERELAY] Greeting sent");
}

relayConnection::~relayConnection()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

// Repeats the send until it reports 1, which means done. Any other result leads to the abort test
// and a wait for room in the socket; the data object lives outside the loop, so all rounds work on
// the same one.
void relayConnection::send(const std::string& text, const std::string& abortText)
{
    socketOps::sendData data;
    data.bytes.assign(text.begin(), text.end());
    for (;;) {
        if (socketOps::sendTHROW(m_socket, data) == 1)
            return;
        if (m_shouldAbort())
            throw std::runtime_error(abortText);
        waitFor(POLLOUT, "Timeout sending HTTP greeting", abortText);
    }
}

// Tries a receive before it waits, so a byte that is already there costs no wait for itself. A
// receive of 0 adds nothing and the loop goes on to the wait.
std::string relayConnection::readHeader(const std::string& abortText)
{
    std::string header;
    for (;;) {
        uint8_t byte = 0;
        if (relayReceive(m_socket, &byte, 1) == 1)
            header += static_cast<char>(byte);
        if (m_shouldAbort())
            throw std::runtime_error(abortText);
        // The end is looked for before the size is checked, so a header of exactly 10240 bytes
        // that ends properly is still accepted.
        if (header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0)
            return header;
        if (header.size() >= kLargestHeader)
            throw std::runtime_error("Response end not found within first 10k of data");
        waitFor(POLLIN, "Timeout receiving HTTP response", abortText);
    }
}

void relayConnection::waitForData(const std::string& abortText)
{
    waitFor(POLLIN, "Timeout while waiting for data", abortText);
}

// The time left is counted in slices, not read from a clock: 15000 ms make 15 rounds of 1000. Each
// call starts with the full amount, so in readHeader the limit applies to the gap between bytes
// and not to the whole header.
void relayConnection::waitFor(short events, const char* timeoutText, const std::string& abortText)
{
    for (int left = kWaitMs; left > 0; left -= kSliceMs) {
        switch (socketWait::until(m_socket, events, left < kSliceMs ? left : kSliceMs)) {
        case socketWait::result::ready:
            // Readiness wins over an abort here; the caller's own loop asks the test again.
            return;
        case socketWait::result::stopped:
            throw std::runtime_error(abortText);
        case socketWait::result::failed:
            throw std::runtime_error("Socket error " + toString(errno));
        case socketWait::result::timedOut:
            break;
        }
        if (m_shouldAbort())
            throw std::runtime_error(abortText);
    }
    throw std::runtime_error(timeoutText);
}
