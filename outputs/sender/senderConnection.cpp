/*
 * Owns one TCP socket and reduces each send or receive to three results: bytes moved, 0 for no
 * progress, -1 for a connection that is over. open drops the previous socket before connecting,
 * and close also clears the peer-closed flag, so that flag must be read before closing.
 */
#include "outputs/sender/senderConnection.h"

#include <cerrno>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool noProgress(int error)
{
    return error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// both buffer kinds send the same way; they share no base
template <typename Buffer>
int sendPendingOf(Buffer& buffer, int socket)
{
    if (buffer.pending() == 0)
        return 0;
    // sendPending may return without setting errno; clearing it keeps an older error from being
    // taken for a failure of this send.
    errno = 0;
    const int r = buffer.sendPending(socket);
    if (r > 0)
        return r;
    return noProgress(errno) ? 0 : -1;
}

} // namespace

serverConnect::outcome senderConnection::open(const std::string& host, uint16_t port, int limitSeconds)
{
    close();
    const serverConnect::result attempt = serverConnect::connectTo(host, port, limitSeconds);
    m_openError = attempt.error;
    if (attempt.what == serverConnect::outcome::connected)
        m_socket = attempt.socket;
    return attempt.what;
}

void senderConnection::close()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    m_closedByPeer = false;
}

int senderConnection::sendStep(sendBuffer<>& buffer) { return sendPendingOf(buffer, m_socket); }

int senderConnection::sendStep(lockedSendBuffer& buffer) { return sendPendingOf(buffer, m_socket); }

int senderConnection::sendStep(const char* bytes, std::size_t n)
{
    if (n == 0)
        return 0;
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    const ssize_t r = ::send(m_socket, bytes, n, MSG_NOSIGNAL);
    if (r > 0)
        return static_cast<int>(r);
    return r < 0 && noProgress(errno) ? 0 : -1;
}

int senderConnection::receiveStep(void* into, std::size_t most)
{
    const ssize_t r = ::recv(m_socket, into, most, MSG_DONTWAIT);
    if (r > 0)
        return static_cast<int>(r);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    // recv returns 0 at the end of the peer's stream, but also for a zero-length request, so most
    // must be above 0.
    m_closedByPeer = r == 0;
    return -1;
}

int senderConnection::queuedBytes() const
{
    int queued = 0;
    // A failed query counts as an empty queue, which adds nothing to a caller's lag sum.
    if (ioctl(m_socket, SIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return queued;
}

socketWait::result senderConnection::waitWritable(int ms) const
{
    return socketWait::until(m_socket, POLLOUT, ms);
}

socketWait::result senderConnection::waitReadable(int ms) const
{
    return socketWait::until(m_socket, POLLIN, ms);
}
