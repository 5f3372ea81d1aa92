#pragma once
// Stepping one protocol object the way its listener would, over one end of a socket pair, with a clock
// the test moves: run until the protocol closes or waits for something that is not there yet.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "inputs/listener/microProtocol.h"

namespace listenerTests {

struct fakeClock {
    std::shared_ptr<int64_t> now = std::make_shared<int64_t>(1000);
    std::function<int64_t()> function() const
    {
        auto n = now;
        return [n] { return *n; };
    }
    void advance(int64_t seconds) { *now += seconds; }
};

// a connected pair; the protocol's end is non-blocking, as the listener makes it
class socketPair {
public:
    socketPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, m_ends) != 0)
            throw std::runtime_error("no socket pair");
        ::fcntl(m_ends[0], F_SETFL, ::fcntl(m_ends[0], F_GETFL) | O_NONBLOCK);
        ::fcntl(m_ends[1], F_SETFL, ::fcntl(m_ends[1], F_GETFL) | O_NONBLOCK);
    }
    ~socketPair()
    {
        closeServer();
        closePeer();
    }
    socketPair(const socketPair&) = delete;
    socketPair& operator=(const socketPair&) = delete;

    int server() const { return m_ends[0]; }
    int peer() const { return m_ends[1]; }
    void closeServer()
    {
        if (m_ends[0] != -1)
            ::close(m_ends[0]);
        m_ends[0] = -1;
    }
    void closePeer()
    {
        if (m_ends[1] != -1)
            ::close(m_ends[1]);
        m_ends[1] = -1;
    }
    void send(const std::string& bytes) const
    {
        if (!bytes.empty() && ::send(m_ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("the test could not send");
    }
    // everything the protocol has sent so far
    std::string received() const
    {
        std::string got;
        char buffer[65536];
        for (ssize_t n; (n = ::recv(m_ends[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }

private:
    int m_ends[2] = {-1, -1};
};

enum class driven { closed, waitingToRead, waitingToWrite, waitingOnTimer, stillRunning };

// steps until close or a wait on a socket that is not ready; a timer wait other than the 1 us of
// "run again soon" ends the drive too
inline driven drive(microProtocol& protocol, int socket, int maxSteps = 100000)
{
    for (int i = 0; i < maxSteps; ++i) {
        const stepResult r = protocol.run(socket);
        if (r.wantClose)
            return driven::closed;
        if (r.wantRead || r.wantWrite) {
            pollfd p{socket, static_cast<short>((r.wantRead ? POLLIN : 0) | (r.wantWrite ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 0) == 0)
                return r.wantRead ? driven::waitingToRead : driven::waitingToWrite;
            continue;
        }
        if (r.hasTimer() && r.timerMicroseconds() > 1)
            return driven::waitingOnTimer;
    }
    return driven::stillRunning;
}

} // namespace listenerTests
