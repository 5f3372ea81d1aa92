/*
 * Makes one send and tells done, pending and failed apart.
 */
#include "inputs/listener/replySend.h"

#include <cerrno>

replyProgress sendReplyStep(sendBuffer<>& buffer, int socket, bool& progressed, int& error)
{
    progressed = false;
    error = 0;
    if (buffer.pending() == 0)
        return replyProgress::done;
    // Cleared so that an errno left by an earlier call is not taken for this send's failure.
    errno = 0;
    const int sent = buffer.sendPending(socket);
    if (sent > 0)
        progressed = true;
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        error = errno;
        return replyProgress::failed;
    }
    return buffer.pending() == 0 ? replyProgress::done : replyProgress::pending;
}
