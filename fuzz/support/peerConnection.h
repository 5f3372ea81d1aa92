#pragma once
// A connected pair of sockets for a listener protocol under fuzzing: the peer's end has sent the
// input and half-closed, the protocol's end is non-blocking, and the buffers are large enough that
// neither the input nor the protocol's replies ever wait.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <string>

class peerConnection {
public:
    peerConnection(const void* input, std::size_t size)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, m_ends) != 0)
            __builtin_trap();
        int big = 1 << 20;
        for (int end : m_ends) {
            ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
            ::setsockopt(end, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        }
        ::fcntl(m_ends[0], F_SETFL, O_NONBLOCK);
        if (size && ::send(m_ends[1], input, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
            __builtin_trap();
        ::shutdown(m_ends[1], SHUT_WR);
    }
    ~peerConnection()
    {
        ::close(m_ends[0]);
        ::close(m_ends[1]);
    }
    peerConnection(const peerConnection&) = delete;
    peerConnection& operator=(const peerConnection&) = delete;

    // the socket the protocol runs on
    int protocolSocket() const { return m_ends[0]; }
    // what the protocol has sent so far
    std::string replies() const
    {
        std::string all;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(m_ends[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            all.append(buffer, static_cast<std::size_t>(n));
        return all;
    }

private:
    int m_ends[2];
};
