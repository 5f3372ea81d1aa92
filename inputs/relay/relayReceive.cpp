/*
 * Wraps recv so that callers see three outcomes: bytes, nothing yet, or an exception.
 */
#include "inputs/relay/relayReceive.h"

#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "base/util/numberText.h"

std::size_t relayReceive(int socket, uint8_t* into, std::size_t count)
{
    for (;;) {
        const ssize_t got = ::recv(socket, into, count, 0);
        if (got > 0)
            return static_cast<std::size_t>(got);
        // recv gives 0 at the end of the stream, but may also do so for a request of 0 bytes, so
        // count must be at least 1.
        if (got == 0)
            throw std::runtime_error("Connection closed by peer");
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        throw std::runtime_error("Socket error " + toString(errno));
    }
}
