#include "tests/support/freePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testSupport {

int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        throw std::runtime_error("freePort: no socket");
    sockaddr_in where;
    std::memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = 0;
    socklen_t length = sizeof where;
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
                       ::getsockname(s, reinterpret_cast<sockaddr*>(&where), &length) == 0;
    ::close(s);
    if (!bound)
        throw std::runtime_error("freePort: cannot bind 127.0.0.1");
    return ntohs(where.sin_port);
}

int listenOnLoopback(int backlog, int& port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        throw std::runtime_error("listenOnLoopback: no socket");
    sockaddr_in where;
    std::memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    if (::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        ::close(s);
        throw std::runtime_error("listenOnLoopback: cannot listen");
    }
    port = ntohs(where.sin_port);
    return s;
}

} // namespace testSupport
