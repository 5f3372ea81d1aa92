#pragma once
// The test's end of a socket pair whose other end a VU client owns.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace vuTest {

class socketPeer {
public:
    // other(): the non-blocking end to hand over
    socketPeer() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        m_mine = ends[0];
        m_other = ends[1];
        ::fcntl(m_other, F_SETFL, ::fcntl(m_other, F_GETFL) | O_NONBLOCK);
    }
    ~socketPeer() { ::close(m_mine); }
    socketPeer(const socketPeer&) = delete;
    socketPeer& operator=(const socketPeer&) = delete;

    int other() const { return m_other; }

    // reads what arrives until the test holds or the limit passes; false at the limit
    bool readUntil(const std::function<bool(const std::string&)>& done, int limitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done(m_received)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{m_mine, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[65536];
            const ssize_t got = ::read(m_mine, chunk, sizeof chunk);
            if (got <= 0) {
                m_closed = true;
                return done(m_received);
            }
            m_received.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }
    // true when the other end was closed within the limit (everything sent before is read)
    bool closedWithin(int limitMs) {
        readUntil([this](const std::string&) { return m_closed; }, limitMs);
        return m_closed;
    }

    const std::string& received() const { return m_received; }
    void forget() { m_received.clear(); }

private:
    int m_mine = -1;
    int m_other = -1;
    std::string m_received;
    bool m_closed = false;
};

} // namespace vuTest
