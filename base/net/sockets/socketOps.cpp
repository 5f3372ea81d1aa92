/*
 * Wraps the socket calls so that callers deal in address texts and host-order ports instead of
 * sockaddr structures. The plain functions do the work and leave the reason for a failed system
 * call in errno; the THROW functions call them and build their exception text from it. The
 * endpoint overloads forward to the forms that take address and port separately. Names are turned
 * into addresses only by resolve, so a caller holding a host name has to go through it before bind
 * or connect. A non-blocking connect is followed up with checkConnect, and a non-blocking send by
 * repeating sendTHROW with the same data.
 */
#include "base/net/sockets/socketOps.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/util/numberText.h"

namespace socketOps {

const tSOCKET invalidSocket = -1;
const int socketError = -1;

namespace {

std::string dottedQuad(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {0};
    if (!inet_ntop(AF_INET, &address, text, sizeof(text))) return std::string();
    return text;
}

// An empty address selects INADDR_ANY, that is, all local interfaces, which is what a listening
// socket wants. Other texts must be numeric, because inet_addr does no lookup.
sockaddr_in ipv4Address(const std::string& address, int port) {
    sockaddr_in where;
    std::memset(&where, 0, sizeof(where));
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    where.sin_addr.s_addr = address.empty() ? htonl(INADDR_ANY) : inet_addr(address.c_str());
    return where;
}

// Reads errno at the moment of the call, so no other system call may come between the failure and
// this.
std::string failure(const std::string& prefix) { return prefix + " because " + lastErrorText(); }

} // namespace

int lastError() { return errno; }

std::string errorText(int errorNumber) {
    // Written for the GNU form, which returns a pointer; the result must be read through that
    // pointer, not from the buffer.
    char buffer[256] = {0};
    // the GNU strerror_r may hand back a static text instead of filling the buffer
    const char* text = strerror_r(errorNumber, buffer, sizeof(buffer));
    if (!text || !*text) return "error code " + toString(errorNumber);
    return text;
}

std::string lastErrorText() { return errorText(lastError()); }

std::string endpointText(const endpoint& where) { return where.address + ":" + toString(where.port); }

tSOCKET createTCPSocket() { return ::socket(AF_INET, SOCK_STREAM, 0); }

int setNonblock(tSOCKET s, bool on) {
    // The current flags are read first so that only O_NONBLOCK changes and the others survive.
    int flags = ::fcntl(s, F_GETFL, 0);
    if (flags == -1) return -1;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(s, F_SETFL, flags) == -1 ? -1 : 0;
}

int bind(tSOCKET s, int port, const std::string& address) {
    sockaddr_in where = ipv4Address(address, port);
    return ::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof(where));
}

int bind(tSOCKET s, const endpoint& where) { return bind(s, where.port, where.address); }

// The address is converted a second time without the special case for an empty text, so that an
// empty address does not turn into INADDR_ANY as it does for bind. On a non-blocking socket, -1
// with EINPROGRESS is the normal start of a connect, not a failure.
int connect(tSOCKET s, const std::string& address, int port) {
    sockaddr_in where = ipv4Address(address, port);
    where.sin_addr.s_addr = inet_addr(address.c_str());
    return ::connect(s, reinterpret_cast<sockaddr*>(&where), sizeof(where));
}

int connect(tSOCKET s, const endpoint& where) { return connect(s, where.address, where.port); }

tSOCKET accept(tSOCKET listening, std::string& address, int& port) {
    sockaddr_in peer;
    socklen_t length = sizeof(peer);
    std::memset(&peer, 0, sizeof(peer));
    tSOCKET s = ::accept(listening, reinterpret_cast<sockaddr*>(&peer), &length);
    // On failure the caller's address and port keep their old values, and errno still holds the
    // reason for acceptTHROW.
    if (s == invalidSocket) return invalidSocket;
    address = dottedQuad(peer.sin_addr);
    port = ntohs(peer.sin_port);
    return s;
}

tSOCKET accept(tSOCKET listening, endpoint& peer) { return accept(listening, peer.address, peer.port); }

int peerAddress(tSOCKET s, std::string& address, int& port) {
    // Cleared first, so a failed call leaves an empty address and port 0. localAddress differs: it
    // leaves both outputs as they were.
    address.clear();
    port = 0;
    sockaddr_in peer;
    socklen_t length = sizeof(peer);
    std::memset(&peer, 0, sizeof(peer));
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) == -1) return -1;
    address = dottedQuad(peer.sin_addr);
    port = ntohs(peer.sin_port);
    return 0;
}

int peerAddress(tSOCKET s, endpoint& peer) { return peerAddress(s, peer.address, peer.port); }

int localAddress(tSOCKET s, std::string& address, int& port) {
    sockaddr_in local;
    socklen_t length = sizeof(local);
    std::memset(&local, 0, sizeof(local));
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == -1) return -1;
    address = dottedQuad(local.sin_addr);
    port = ntohs(local.sin_port);
    return 0;
}

int localAddress(tSOCKET s, endpoint& local) { return localAddress(s, local.address, local.port); }

// The shutdown ends the connection in both directions even if another descriptor still refers to
// the same socket, which close alone would not do. Its own failure, as on an unconnected socket,
// is ignored; the result is that of close.
int closeSocket(tSOCKET s) {
    ::shutdown(s, SHUT_RDWR);
    return ::close(s);
}

// Resetting the caller's variable makes a second call harmless; otherwise it could close a
// descriptor that has since been given the same number.
void closeAndInvalidate(tSOCKET& s) {
    if (s == invalidSocket) return;
    closeSocket(s);
    s = invalidSocket;
}

// Returns the code of getaddrinfo, which is 0 or an EAI_ value and not an errno. On failure the
// address is left empty. When a name has several addresses, the first one is used.
int resolve(std::string& address, const std::string& host, int port) {
    address.clear();
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // Restricting the family to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    const std::string service = toString(port);
    addrinfo* results = nullptr;
    // Port 0 passes no service at all, for callers that want only the address.
    int code = ::getaddrinfo(host.c_str(), port == 0 ? nullptr : service.c_str(), &hints, &results);
    if (code == 0 && results) {
        address = dottedQuad(reinterpret_cast<sockaddr_in*>(results->ai_addr)->sin_addr);
    }
    if (results) ::freeaddrinfo(results);
    return code;
}

std::string resolve(const std::string& host, int port) {
    std::string address;
    resolve(address, host, port);
    return address;
}

// Looks the host up forwards, then asks for the name belonging to the first address found. If the
// forward lookup fails, the name is left unchanged; if the reverse one fails, it is emptied.
int hostName(const std::string& host, int port, std::string& name) {
    const std::string service = toString(port);
    addrinfo* results = nullptr;
    int code = ::getaddrinfo(host.c_str(), service.c_str(), nullptr, &results);
    if (code != 0 || !results) {
        if (results) ::freeaddrinfo(results);
        return code;
    }
    char buffer[NI_MAXHOST] = {0};
    // With flags 0, an address that has no name yields its numeric text and still counts as
    // success.
    code = ::getnameinfo(results->ai_addr, results->ai_addrlen, buffer, sizeof(buffer), nullptr, 0, 0);
    name = code == 0 ? std::string(buffer) : std::string();
    ::freeaddrinfo(results);
    return code;
}

int hostName(const endpoint& where, std::string& name) { return hostName(where.address, where.port, name); }

// Asks without waiting, so it can be called repeatedly while a connect is under way. During the
// handshake poll reports nothing and the result is 1. After a refusal poll reports an error,
// SO_ERROR gives ECONNREFUSED, and the result is 0 with that text as the reason.
int checkConnect(tSOCKET s, std::string& reason) {
    // poll, not select: descriptors above FD_SETSIZE must work as well
    pollfd watched;
    watched.fd = s;
    watched.events = POLLIN | POLLOUT | POLLPRI;
    watched.revents = 0;
    int ready = ::poll(&watched, 1, 0);
    if (ready == 0) return 1;
    if (ready < 0) {
        reason = lastErrorText();
        return 0;
    }
    if (watched.revents & POLLNVAL) {
        reason = errorText(EBADF);
        return 0;
    }
    if (watched.revents & POLLPRI) {
        reason = "Connect failure";
        return 0;
    }
    // a refused or failed connect shows as an error or hang-up; SO_ERROR names it
    if (!(watched.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP))) {
        reason = "Impossible connection failure";
        return 0;
    }
    int pending = 0;
    socklen_t length = sizeof(pending);
    // Reading SO_ERROR also clears it, so the reason for a failure can be fetched only once.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &length) == -1) {
        reason = lastErrorText();
        return 0;
    }
    if (pending == 0) return 2;
    reason = errorText(pending);
    return 0;
}

tSOCKET createTCPSocketTHROW() {
    tSOCKET s = createTCPSocket();
    if (s == invalidSocket) throw std::runtime_error(failure("socketOps::createTCPSocketTHROW() - Could not create socket"));
    return s;
}

int setNonblockTHROW(tSOCKET s, bool on) {
    int result = setNonblock(s, on);
    if (result == -1) throw std::runtime_error(failure("socketOps::setNonblockTHROW() - Could not get socket flags"));
    return result;
}

int bindTHROW(tSOCKET s, const endpoint& where) {
    int result = bind(s, where);
    if (result == -1) throw std::runtime_error(failure("Could not bind to " + endpointText(where)));
    return result;
}

int bindTHROW(tSOCKET s, int port, const std::string& address) {
    int result = bind(s, port, address);
    if (result == -1) throw std::runtime_error(failure("Could not bind to " + address + ":" + toString(port)));
    return result;
}

int connectTHROW(tSOCKET s, const endpoint& where) {
    int result = connect(s, where);
    if (result == -1) throw std::runtime_error(failure("Could not connect to " + endpointText(where)));
    return result;
}

int connectTHROW(tSOCKET s, const std::string& address, int port) {
    int result = connect(s, address, port);
    if (result == -1) throw std::runtime_error(failure("Could not connect to " + address + ":" + toString(port)));
    return result;
}

int listenTHROW(tSOCKET s, int backlog) {
    int result = ::listen(s, backlog);
    if (result == -1) throw std::runtime_error(failure("Could not call listen() on socket"));
    return result;
}

tSOCKET acceptTHROW(tSOCKET listening, std::string& address, int& port, bool nonBlocking) {
    tSOCKET s = accept(listening, address, port);
    if (s != invalidSocket) return s;
    // Kept in a local because building the message may change errno.
    const int error = lastError();
    if (!nonBlocking) throw std::runtime_error(errorText(error));
    // These mean that no connection is waiting, that the client gave up before it was accepted, or
    // that a signal interrupted the call. The listening socket is still usable, so the caller just
    // tries again later. Errors such as EMFILE throw.
    if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO || error == EINTR) return invalidSocket;
    throw std::runtime_error("Could not call accept() on socket because " + errorText(error));
}

tSOCKET acceptTHROW(tSOCKET listening, endpoint& peer, bool nonBlocking) {
    return acceptTHROW(listening, peer.address, peer.port, nonBlocking);
}

int peerAddressTHROW(tSOCKET s, std::string& address, int& port) {
    int result = peerAddress(s, address, port);
    if (result == -1) throw std::runtime_error(lastErrorText());
    return result;
}

int peerAddressTHROW(tSOCKET s, endpoint& peer) { return peerAddressTHROW(s, peer.address, peer.port); }

int localAddressTHROW(tSOCKET s, std::string& address, int& port) {
    int result = localAddress(s, address, port);
    if (result == -1) throw std::runtime_error(lastErrorText());
    return result;
}

int localAddressTHROW(tSOCKET s, endpoint& local) { return localAddressTHROW(s, local.address, local.port); }

std::string resolveTHROW(const std::string& host, int port) {
    std::string address;
    if (resolve(address, host, port) != 0) throw std::runtime_error(lastErrorText());
    return address;
}

int hostNameTHROW(const std::string& host, int port, std::string& name) {
    int code = hostName(host, port, name);
    if (code != 0) throw std::runtime_error(lastErrorText());
    return code;
}

int hostNameTHROW(const endpoint& where, std::string& name) { return hostNameTHROW(where.address, where.port, name); }

// Can be called again with the same data until it returns 1. With 10 bytes of which the kernel
// takes 6 before it would block, sent becomes 6 and the result is 0; the next call offers the
// remaining 4 from offset 6. Empty data returns 1 without a send.
int sendTHROW(tSOCKET s, sendData& data) {
    const std::int64_t total = static_cast<std::int32_t>(data.bytes.size());
    while (static_cast<std::int64_t>(data.sent) < total) {
        const std::size_t remaining = static_cast<std::size_t>(total - static_cast<std::int64_t>(data.sent));
        // MSG_NOSIGNAL: a reset peer must give an error, never a SIGPIPE
        ssize_t result = ::send(s, data.bytes.data() + data.sent, remaining, MSG_NOSIGNAL);
        if (result > 0) {
            data.sent += static_cast<std::uint64_t>(result);
            continue;
        }
        if (result == 0) throw std::runtime_error("Connection closed by peer");
        const int error = lastError();
        if (error == EAGAIN || error == EWOULDBLOCK) return 0;
        throw std::runtime_error("Socket error " + toString(error));
    }
    return 1;
}

} // namespace socketOps
