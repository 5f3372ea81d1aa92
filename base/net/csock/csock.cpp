/*
 * Thin wrappers over POSIX sockets and threads that report failure by return value or flag instead
 * of throwing. The functions that open a socket close it again when a later step fails, so the
 * caller owns just the descriptor it gets back and must close it.
 */
#include "base/net/csock/csock.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int csockListen(int port, int backlog) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    // Has to be set before bind, where it lets the port be taken again while old connections
    // linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in where;
    std::memset(&where, 0, sizeof(where));
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<unsigned short>(port));
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0) {
        // Saved at once, because close may overwrite errno.
        const int error = errno;
        ::close(s);
        printf("Bind error: %s\n", std::strerror(error));
        return -1;
    }
    if (::listen(s, backlog) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Port 0 makes the system choose a free port, which getsockname can tell. The socket is not
// listening yet.
int csockBindAny() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in where;
    std::memset(&where, 0, sizeof(where));
    where.sin_family = AF_INET;
    where.sin_port = 0;
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

int csockCloseSocket(int s) {
    ::shutdown(s, SHUT_RDWR);
    return ::close(s);
}

int csockSetNonblock(int s, bool on) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags == -1) return -1;
    // Changes one bit and writes the other flags back as read.
    return ::fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

pthread_t csockStartThread(void* (*function)(void*), void* argument, bool* started) {
    pthread_t handle{};
    const int result = ::pthread_create(&handle, nullptr, function, argument);
    if (result != 0) {
        // pthread_create returns its error code and does not set errno.
        std::fprintf(stderr, "pthread_create: %s\n", std::strerror(result));
    }
    // The handle means nothing after a failure, so the flag is the way to know.
    if (started) *started = result == 0;
    return handle;
}
