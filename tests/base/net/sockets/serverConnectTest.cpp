// Connecting to a server: refused at once, limited in time, and ended by the stop flag.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/util/stopFlag.h"
#include "base/net/sockets/serverConnect.h"
#include "base/util/clock.h"
#include "tests/support/freePort.h"

namespace {

using serverConnect::outcome;

// A listener on 127.0.0.1 that never accepts; with its queue filled, further connects hang.
class fullListener {
public:
    fullListener()
    {
        int port = 0;
        m_listener = testSupport::listenOnLoopback(0, port);
        m_port = static_cast<uint16_t>(port);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_port);
        // The fillers are non-blocking because a connect that finds the queue full would otherwise
        // hang the constructor. Their results are ignored: some may complete while others stay
        // pending.
        for (int i = 0; i < 4; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            fcntl(s, F_SETFL, O_NONBLOCK);
            ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
            // Kept open until the destructor, since closing them here would give up the places
            // they hold in the queue.
            m_fillers.push_back(s);
        }
        // Gives the loopback handshakes time to settle before a test starts its own connect.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~fullListener()
    {
        for (int s : m_fillers)
            ::close(s);
        ::close(m_listener);
    }
    uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    uint16_t m_port = 0;
    std::vector<int> m_fillers;
};

// Binds to port 0 so that the kernel picks a free port, reads the number back and closes the
// socket without ever listening, so a connect to the returned port is expected to be refused.
uint16_t closedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t length = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

TEST(ServerConnect, RefusedAtOnce)
{
    setStopRequested(false);
    const double start = wallClockSeconds();
    // A time limit that runs out is reported as refused too, as the next test shows. The elapsed
    // time tells the two apart: under 5 seconds cannot be the 15 second limit.
    const auto r = serverConnect::connectTo("127.0.0.1", closedPort(), 15);
    EXPECT_EQ(r.what, outcome::refused);
    EXPECT_LT(wallClockSeconds() - start, 5.0);
}

TEST(ServerConnect, HangingConnectIsLimitedAndStoppable)
{
    setStopRequested(false);
    fullListener listener;
    double start = wallClockSeconds();
    auto r = serverConnect::connectTo("127.0.0.1", listener.port(), 1);
    if (r.what == outcome::connected) {
        ::close(r.socket);
        GTEST_SKIP() << "this kernel completes connects to a full queue";
    }
    EXPECT_EQ(r.what, outcome::refused);
    EXPECT_GE(wallClockSeconds() - start, 0.99);
    EXPECT_LT(wallClockSeconds() - start, 8.0);

    // The flag goes up about 0.3 seconds into a connect that may take 15, so ending as stopped
    // within 5 seconds shows that it is noticed during the wait.
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        setStopRequested(true);
    });
    start = wallClockSeconds();
    r = serverConnect::connectTo("127.0.0.1", listener.port(), 15);
    // Joined before the flag is cleared; in the other order the thread could raise it again and
    // leave it set for later tests.
    stopper.join();
    setStopRequested(false);
    EXPECT_EQ(r.what, outcome::stopped);
    EXPECT_LT(wallClockSeconds() - start, 5.0);
}

TEST(ServerConnect, HangingConnectEndsWhenItsCallerAbandonsIt)
{
    setStopRequested(false);
    fullListener listener;
    auto probe = serverConnect::connectTo("127.0.0.1", listener.port(), 1);
    if (probe.what == outcome::connected) {
        ::close(probe.socket);
        GTEST_SKIP() << "this kernel completes connects to a full queue";
    }
    // the caller's work goes away after about half a second; the test is asked at least once a second
    const auto abandonAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    int asked = 0;
    const double from = wallClockSeconds();
    // The stop flag is down, so a stopped outcome has to come from this callback. It answers false
    // until 0.5 seconds have passed; with asks at most a second apart the connect ends by about
    // 1.5 seconds, inside the 3 second bound.
    const auto r = serverConnect::connectTo("127.0.0.1", listener.port(), 15, [&] {
        ++asked;
        return std::chrono::steady_clock::now() >= abandonAt;
    });
    EXPECT_EQ(r.what, outcome::stopped);
    EXPECT_GE(asked, 2);
    EXPECT_LT(wallClockSeconds() - from, 3.0);
}

TEST(ServerConnect, DottedAddresses)
{
    uint32_t address = 0;
    ASSERT_TRUE(serverConnect::resolveIPv4("127.0.0.1", address));
    // The address comes back in network byte order.
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
}

} // namespace
