#include "tests/support/freePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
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

// the low end of the system's ephemeral range, where client sockets take their source ports
int lowestEphemeralPort()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > 21000 ? low : 32768;
}

// `count` neighbouring ports, all free on 127.0.0.1, below the ephemeral range, and none handed out
// (or next to one handed out) before in this process
int freeRun(const char* caller, int count)
{
    static std::mutex lock;
    static std::set<int> given;
    const std::lock_guard<std::mutex> guard(lock);
    constexpr int lowest = 20000;
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> ports(lowest, lowestEphemeralPort() - 1 - count);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = ports(pick);
        bool usable = true;
        for (int p = port - 1; usable && p <= port + count; ++p)
            usable = given.count(p) == 0;
        for (int p = port; usable && p < port + count; ++p)
            usable = bindable(p);
        if (!usable)
            continue;
        for (int p = port; p < port + count; ++p)
            given.insert(p);
        return port;
    }
    throw std::runtime_error(std::string(caller) + ": no free port");
}

} // namespace

int freePort()
{
    return freeRun("freePort", 1);
}

int freePortPair()
{
    return freeRun("freePortPair", 2);
}

int listenOnLoopback(int backlog, int& port)
{
    return boundToLoopback("listenOnLoopback", backlog, port);
}

} // namespace testSupport
