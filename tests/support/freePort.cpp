#include "tests/support/freePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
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

int listenOnLoopback(int backlog, int& port)
{
    return boundToLoopback("listenOnLoopback", backlog, port);
}

} // namespace testSupport
