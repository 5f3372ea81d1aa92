#pragma once
// Client sockets of the listener tests: connected to 127.0.0.1, and what the peer sees of the server.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/loopbackClient.h"

namespace listenerTests {

// a connected socket (blocking), or one still connecting when nonBlocking; from source when given
inline int connectLoopback(int port, bool nonBlocking = false, const char* source = nullptr)
{
    const int s = testSupport::loopbackClient(port, source, nonBlocking);
    if (s < 0)
        throw std::runtime_error("cannot connect to 127.0.0.1");
    return s;
}

inline void sendAll(int s, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send to the listener failed");
        done += static_cast<std::size_t>(n);
    }
}

// what arrives until the server ends the connection or ms pass; ended tells which
inline std::string receiveUntilEnd(int s, int ms, bool& ended)
{
    std::string got;
    ended = false;
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return got;
        char buffer[4096];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        ended = true;
        return got;
    }
}

} // namespace listenerTests
