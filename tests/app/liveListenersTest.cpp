// The live-input listeners as the main thread runs them: started on their ports, restarted by the DJ
// servers' message, and a port in use stops the whole DJ side with one line while the rest goes on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/mainLog.h"
#include "app/serverControl.h"
#include "config/config.h"
#include "tests/support/channelCapture.h"
#include "tests/support/freePort.h"

namespace {

// True when a listener holds the port on the loopback address. The system completes the connection
// for a listening socket, so the server need not have accepted it yet. If no socket could be made,
// connect fails and the result is false.
bool accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where;
    std::memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(s);
    return ok;
}

// Picks free ports and points the options at them for one test. The member initialisers run before
// the constructor's body, so the numbers exist when the options are set.
struct ports {
    ports()
    {
        gOptions.setOptions({{"djport", std::to_string(djPort)}, {"djport2", std::to_string(djPort2)},
                             {"flashpolicyserverport", std::to_string(flash)}});
    }
    // Runs after a failed ASSERT too, so no listener stays open for the next test. After a test
    // that stopped the servers itself, this is a second stop.
    ~ports()
    {
        stopDJServers();
        stopFlashPolicyServer();
        gOptions.setOptions({{"djport", "0"}, {"djport2", "0"}, {"flashpolicyserverport", "0"}});
    }
    int djPort = testSupport::freePortPair();
    int djPort2 = testSupport::freePort();
    int flash = testSupport::freePort();
};

TEST(ServerControl, ListenersStartRestartAndStop)
{
    testSupport::channelCapture log(mainLog());
    ports p;
    startDJServers();
    startFlashPolicyServer();
    EXPECT_TRUE(accepts(p.djPort + 1));
    EXPECT_TRUE(accepts(p.djPort2));
    EXPECT_TRUE(accepts(p.flash));
    restartDJServers();
    restartFlashPolicyServer();
    EXPECT_TRUE(accepts(p.djPort + 1)) << "a restart opens the ports again";
    EXPECT_TRUE(accepts(p.djPort2));
    EXPECT_TRUE(accepts(p.flash));
    stopDJServers();
    stopFlashPolicyServer();
    EXPECT_FALSE(accepts(p.djPort + 1));
    EXPECT_FALSE(accepts(p.djPort2));
    EXPECT_FALSE(accepts(p.flash));
    EXPECT_TRUE(log.problems().empty());
}

TEST(ServerControl, APortInUseStopsTheDJSideWithOneLine)
{
    testSupport::channelCapture log(mainLog());
    ports p;
    // Occupies djPort + 1 on all addresses before the servers start, so that opening this one
    // listener fails.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(p.djPort + 1));
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    startDJServers();
    startFlashPolicyServer();
    const auto problems = log.problems();
    ASSERT_EQ(problems.size(), 1u) << problems.back().text;
    // rfind from position 0 compares only the start of the line; the reason after "because" comes
    // from the system and is left open.
    EXPECT_EQ(problems.front().text.rfind("[MAIN] Error opening port " + std::to_string(p.djPort + 1) + " because ", 0), 0u)
        << problems.front().text;
    EXPECT_FALSE(accepts(p.djPort2)) << "the framed listener opened first and is stopped again";
    EXPECT_TRUE(accepts(p.flash)) << "the rest of the start-up goes on";
    ::close(taken);
}

} // namespace
