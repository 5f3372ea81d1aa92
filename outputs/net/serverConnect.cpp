/*
 * Turns a host name or dotted address into an IPv4 address and opens a TCP connection to it within
 * a time limit. connectTo resolves first, starts a non-blocking connect and then polls until the
 * socket answers, the limit passes or a stop is requested. The caller receives an open socket,
 * still non-blocking, only with outcome::connected; on the other paths it was closed here or never
 * opened.
 */
#include "outputs/net/serverConnect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/util/clock.h"
#include "base/util/stopFlag.h"

namespace serverConnect {

bool resolveIPv4(const std::string& host, uint32_t& address)
{
    in_addr dotted{};
    if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        address = dotted.s_addr;
        return true;
    }
    std::vector<char> work(1024);
    for (;;) {
        hostent entry{};
        hostent* found = nullptr;
        int error = 0;
        const int r = gethostbyname_r(host.c_str(), &entry, work.data(), work.size(), &found, &error);
        // ERANGE means the work buffer was too small for the entry, so 1024 bytes become 2048,
        // then 4096, until it fits.
        if (r == ERANGE) {
            work.resize(work.size() * 2);
            continue;
        }
        if (r != 0 || !found || found->h_addrtype != AF_INET || !found->h_addr_list || !found->h_addr_list[0])
            return false;
        // The bytes are already in network order, as inet_pton's result is, so connectTo stores
        // them in sin_addr unconverted.
        std::memcpy(&address, found->h_addr_list[0], sizeof(address));
        return true;
    }
}

namespace {

double secondsNow()
{
    return wallClockSeconds();
}

} // namespace

result connectTo(const std::string& host, uint16_t port, int timeoutSeconds)
{
    result r;
    uint32_t address = 0;
    if (!resolveIPv4(host, address)) {
        r.what = outcome::unresolved;
        return r;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        r.what = outcome::noSocket;
        r.error = errno;
        return r;
    }
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        r.what = outcome::noSocket;
        r.error = errno;
        ::close(s);
        return r;
    }
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = address;
    if (::connect(s, reinterpret_cast<sockaddr*>(&where), sizeof(where)) == 0) {
        r.what = outcome::connected;
        r.socket = s;
        return r;
    }
    // EINPROGRESS is the normal answer of a non-blocking connect; another error means the attempt
    // has already failed.
    if (errno != EINPROGRESS) {
        r.error = errno;
        ::close(s);
        return r;
    }
    // wait in short steps so that a stop ends the attempt at once
    const double deadline = secondsNow() + timeoutSeconds;
    for (;;) {
        if (stopRequested()) {
            r.what = outcome::stopped;
            ::close(s);
            return r;
        }
        pollfd p{s, POLLOUT, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready > 0) {
            // poll reports a failed connect as ready too, so only SO_ERROR tells success from
            // failure.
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
            ::close(s);
            return r;
        }
        // A signal merely cuts the wait short, so EINTR goes on to the deadline check and another
        // step.
        if (ready < 0 && errno != EINTR) {
            r.error = errno;
            ::close(s);
            return r;
        }
        if (secondsNow() >= deadline) {
            r.error = ETIMEDOUT;
            ::close(s);
            return r;
        }
    }
}

} // namespace serverConnect
