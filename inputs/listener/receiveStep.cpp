/*
 * Sorts the result of recv() into an outcome, so callers need not read errno.
 */
#include "inputs/listener/receiveStep.h"

#include <cerrno>
#include <sys/socket.h>

receivedBytes receiveStep(int socket, void* into, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::recv(socket, into, size, 0);
        if (n > 0)
            return {receiveOutcome::data, static_cast<std::size_t>(n), 0};
        // recv() also returns 0 for a size of 0, so size must be at least 1.
        if (n == 0)
            return {receiveOutcome::closed, 0, 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {receiveOutcome::wouldBlock, 0, 0};
        return {receiveOutcome::failed, 0, errno};
    }
}
