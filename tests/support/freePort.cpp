#include "tests/support/freePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace testSupport {

namespace {

// a TCP socket bound to 127.0.0.1 on a port of the system's choice (listening with a queue of backlog when
// that is 0 or more), and that port; throws with the caller's name
int boundToLoopback(const char* caller, int backlog, int& port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        throw std::runtime_error(std::string(caller) + ": no socket");
    sockaddr_in where;
    std::memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    if (::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        (backlog >= 0 && ::listen(s, backlog) != 0) ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        ::close(s);
        throw std::runtime_error(std::string(caller) + ": cannot bind 127.0.0.1");
    }
    port = ntohs(where.sin_port);
    return s;
}

} // namespace

int freePort()
{
    int port = 0;
    ::close(boundToLoopback("freePort", -1, port));
    return port;
}

namespace {

bool bindable(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    sockaddr_in where;
    std::memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(s);
    return bound;
}

} // namespace

int freePortPair()
{
    // below the usual ephemeral range (32768 and up)
    constexpr int lowest = 20000;
    constexpr int highest = 32000;
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> ports(lowest, highest);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = ports(pick);
        if (bindable(port) && bindable(port + 1))
            return port;
    }
    throw std::runtime_error("freePortPair: no two free neighbouring ports");
}

int listenOnLoopback(int backlog, int& port)
{
    return boundToLoopback("listenOnLoopback", backlog, port);
}

} // namespace testSupport
