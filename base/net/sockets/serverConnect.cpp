/*
 * Turns a host into an IPv4 address, starts a non-blocking connect to it and waits until the
 * kernel reports how the attempt ended. connectTo ties the steps together: resolve, create the
 * socket, connect, wait, then read the socket's pending error. The time limit and the abandon test
 * apply to the wait alone. A connected socket passes to the caller open; after a failure it is
 * closed here.
 */
#include "base/net/sockets/serverConnect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/net/sockets/socketOps.h"
#include "base/net/sockets/socketWait.h"

namespace serverConnect {

bool resolveIPv4(const std::string& host, uint32_t& address)
{
    // A dotted quad is taken as it stands, so it costs no name lookup. The output is written only
    // on success.
    in_addr dotted{};
    if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        address = dotted.s_addr;
        return true;
    }
    std::string text;
    if (socketOps::resolve(text, host, 0) != 0 || inet_pton(AF_INET, text.c_str(), &dotted) != 1)
        return false;
    address = dotted.s_addr;
    return true;
}

std::string resolveIPv4(const std::string& host)
{
    uint32_t address = 0;
    if (!resolveIPv4(host, address))
        return std::string();
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

namespace {

// the connect's wait; an abandon test is asked at least once a second
socketWait::result waitForConnect(int s, int timeoutSeconds, const std::function<bool()>& abandon)
{
    if (!abandon)
        return socketWait::until(s, POLLOUT, timeoutSeconds * 1000);
    // With a limit of 3 seconds the test is asked before each of the three one-second waits and
    // once more after the last, so an abandon during the final second still counts as stopped.
    for (int left = timeoutSeconds * 1000; left > 0; left -= 1000) {
        if (abandon())
            return socketWait::result::stopped;
        const socketWait::result r = socketWait::until(s, POLLOUT, left < 1000 ? left : 1000);
        if (r != socketWait::result::timedOut)
            return r;
    }
    return abandon() ? socketWait::result::stopped : socketWait::result::timedOut;
}

} // namespace

result connectTo(const std::string& host, uint16_t port, int timeoutSeconds, const std::function<bool()>& abandon)
{
    result r;
    const std::string address = resolveIPv4(host);
    if (address.empty()) {
        r.what = outcome::unresolved;
        return r;
    }
    const int s = socketOps::createTCPSocket();
    if (s == socketOps::invalidSocket) {
        r.what = outcome::noSocket;
        r.error = errno;
        return r;
    }
    if (socketOps::setNonblock(s, true) != 0) {
        r.what = outcome::noSocket;
        r.error = errno;
        ::close(s);
        return r;
    }
    if (socketOps::connect(s, address, port) == 0) {
        r.what = outcome::connected;
        r.socket = s;
        return r;
    }
    // EINPROGRESS means the handshake continues in the background. Other errors are final and keep
    // the default outcome, refused.
    if (errno != EINPROGRESS) {
        r.error = errno;
        ::close(s);
        return r;
    }
    switch (waitForConnect(s, timeoutSeconds, abandon)) {
    case socketWait::result::ready: {
        // Readiness only says that the attempt ended; SO_ERROR is 0 for success or holds the
        // errno, such as ECONNREFUSED.
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
            error = errno;
        if (error == 0) {
            r.what = outcome::connected;
            r.socket = s;
            return r;
        }
        r.error = error;
        break;
    }
    case socketWait::result::stopped:
        r.what = outcome::stopped;
        break;
    case socketWait::result::timedOut:
        // A timeout is also reported as refused; only the error tells them apart.
        r.error = ETIMEDOUT;
        break;
    case socketWait::result::failed:
        r.error = errno;
        break;
    }
    ::close(s);
    return r;
}

} // namespace serverConnect
