#pragma once
// Two connected stream sockets: the test writes the server's bytes into one, a reader takes them
// from the other, non-blocking as the relay's connection is.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace relayTest {

class socketPair {
public:
    socketPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, m_ends) != 0)
            throw std::runtime_error("socketpair failed");
        ::fcntl(m_ends[1], F_SETFL, O_NONBLOCK);
    }
    ~socketPair()
    {
        closeServer();
        ::close(m_ends[1]);
    }
    socketPair(const socketPair&) = delete;
    socketPair& operator=(const socketPair&) = delete;

    int reader() const { return m_ends[1]; }
    void send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_ends[0], bytes.data() + sent, bytes.size() - sent, 0);
            if (n <= 0)
                throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(n);
        }
    }
    void closeServer()
    {
        if (m_ends[0] >= 0)
            ::close(m_ends[0]);
        m_ends[0] = -1;
    }

private:
    int m_ends[2] = {-1, -1};
};

} // namespace relayTest
