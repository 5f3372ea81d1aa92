// What one client address may take from a Portle server: eight connections at once, never the slot of a
// client whose head is whole; the refusals are counted in one line a minute per cause.

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/net/portle/portleLog.h"
#include "tests/base/net/portle/portlePageFixture.h"
#include "tests/base/net/portle/portleTestSupport.h"
#include "tests/support/channelCapture.h"

namespace {

bool closedAtOnce(int s) {
    pollfd ended{s, POLLIN, 0};
    if (poll(&ended, 1, 2000) != 1) return false;
    char byte;
    const ssize_t got = recv(s, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class portleGuard : public portlePageFixture {
protected:
    testSupport::channelCapture lines{portleLog()};
};

// connections from one address that send a byte of a head now and then and come back when closed
class trickler {
public:
    trickler(int port, const char* from, int count) : m_port(port), m_from(from), m_count(count) {
        m_thread = std::thread([this] { run(); });
    }
    ~trickler() {
        m_stop = true;
        m_thread.join();
    }
    int refused() const { return m_refused; }

private:
    void run() {
        std::vector<int> open;
        const char head[] = "GET /page HTTP/1.0\r\nX-Slow: ";
        std::size_t at = 0;
        while (!m_stop) {
            while (static_cast<int>(open.size()) < m_count) {
                const int s = connectLoopback(m_port, m_from);
                if (s < 0) break;
                open.push_back(s);
            }
            for (std::size_t i = 0; i < open.size();) {
                const char byte = head[at % (sizeof(head) - 1)];
                pollfd ended{open[i], POLLIN, 0};
                if (poll(&ended, 1, 0) == 1 || send(open[i], &byte, 1, MSG_NOSIGNAL) != 1) {
                    close(open[i]);
                    open.erase(open.begin() + static_cast<long>(i));
                    ++m_refused;
                    continue;
                }
                ++i;
            }
            ++at;
            usleep(50000);
        }
        for (int s : open) close(s);
    }

    const int m_port;
    const char* const m_from;
    const int m_count;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_refused{0};
    std::thread m_thread;
};

} // namespace

TEST_F(portleGuard, oneAddressHoldsEightConnectionsAtMost) {
    std::vector<int> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(connectLoopback(server->port, "127.0.0.2"));
        ASSERT_GE(held.back(), 0);
    }
    waitForLive(8);
    ASSERT_EQ(live(), 8);
    for (int i = 0; i < 3; ++i) {
        const int ninth = connectLoopback(server->port, "127.0.0.2");
        ASSERT_GE(ninth, 0);
        EXPECT_TRUE(closedAtOnce(ninth));
        close(ninth);
    }
    EXPECT_EQ(live(), 8);
    // other addresses are not counted against it
    EXPECT_EQ(splitAnswer(rawExchange(server->port, "GET /page HTTP/1.0\r\n\r\n")).body, "ok");
    const int other = connectLoopback(server->port, "127.0.0.3");
    waitForLive(9);
    EXPECT_EQ(live(), 9);
    close(other);
    waitForLive(8);
    // one counted line for the three refusals of this minute
    EXPECT_EQ(lines.count('W', "[PORTLE] Port " + std::to_string(server->port) +
                                   " refused a connection from 127.0.0.2, which holds 8 already (once since the last line)"),
              1);
    EXPECT_EQ(lines.lines().size(), 1u);
    // a closed connection gives its place back
    close(held[0]);
    waitForLive(7);
    ASSERT_EQ(live(), 7);
    const int again = connectLoopback(server->port, "127.0.0.2");
    waitForLive(8);
    EXPECT_EQ(live(), 8);
    EXPECT_TRUE(lines.matching("127.0.0.2").size() == 1u);
    close(again);
    for (std::size_t i = 1; i < held.size(); ++i) close(held[i]);
}

TEST_F(portleGuard, tricklingHeadsFromTwoAddressesLeaveAClientServedWithinASecond) {
    trickler fromSecond(server->port, "127.0.0.2", 20);
    trickler fromThird(server->port, "127.0.0.3", 20);
    waitForLive(16);
    ASSERT_EQ(live(), 16);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t start = monotonicMillis();
        EXPECT_EQ(splitAnswer(rawExchange(server->port, "GET /page HTTP/1.0\r\n\r\n")).body, "ok");
        EXPECT_LT(monotonicMillis() - start, 1000u);
        usleep(100000);
    }
    EXPECT_GT(fromSecond.refused() + fromThird.refused(), 10);
    // once a minute per cause, however many were turned away
    EXPECT_EQ(lines.matching(" was full: ").size(), 1u);
    EXPECT_EQ(lines.matching(" refused a connection from 127.0.0.2,").size(), 1u);
    EXPECT_EQ(lines.matching(" refused a connection from 127.0.0.3,").size(), 1u);
}
