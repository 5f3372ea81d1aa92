/*
 * Makes an IPv4 TCP socket, binds it to the source address if one is given, then connects; a
 * failed step closes the socket, and on success the caller owns it.
 */
#include "tests/support/loopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace testSupport {

int loopbackClient(int port, const char* source, bool nonBlocking)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (s < 0)
        return -1;
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        // The port stays 0 here, so the system picks the source port.
        if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(s);
            return -1;
        }
    }
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<uint16_t>(port));
    // EINPROGRESS means the handshake is still running, which a non-blocking caller accepts.
    if (::connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 && !(nonBlocking && errno == EINPROGRESS)) {
        ::close(s);
        return -1;
    }
    return s;
}

} // namespace testSupport
