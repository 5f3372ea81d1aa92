#include "admin/vu/vuSend.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

vuSendResult vuSendAll(int socket, const std::string& bytes, std::size_t& offset, vuWake& wake) {
    while (offset < bytes.size()) {
        const ssize_t sent = ::send(socket, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            offset += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // a client that went away is the normal end of a client, not a fault
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) return vuSendResult::closed;
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return vuSendResult::failed;
        // the limit counts from the last progress: every byte taken starts it again
        switch (wake.wait(socket, POLLOUT, vuStallLimitMs)) {
        case vuWake::result::woken: return vuSendResult::woken;
        case vuWake::result::timedOut: return vuSendResult::failed;
        case vuWake::result::ready: break;
        }
    }
    return vuSendResult::sent;
}
