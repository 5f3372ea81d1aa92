// What the main thread starts and stops: the DJ title page on djport beside the DJ listeners, and the admin server's place in
// the main loop's wait list across restarts, failed ones included.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "app/mainLog.h"
#include "app/mainLoop.h"
#include "app/mainMessage.h"
#include "admin/vu/vuMeter.h"
#include "app/serverControl.h"
#include "base/net/portle/portleServer.h"
#include "base/service/processEvents.h"
#include "base/threads/event.h"
#include "config/config.h"
#include "tests/support/channelCapture.h"
#include "tests/support/freePort.h"
#include "tests/support/shell.h"

namespace {

// whether something accepts connections on 127.0.0.1:port
bool accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<uint16_t>(port));
    // On loopback the kernel completes the connection for a listening socket, so true proves a
    // listener, not that the server behind it answers.
    const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&where), sizeof(where)) == 0;
    ::close(s);
    return connected;
}

// a socket listening on 127.0.0.1:port, which keeps the port taken
int listenOn(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0 || ::listen(s, 1) != 0)
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    // The open socket is what keeps the port taken, so the caller holds it for as long as needed
    // and then closes it.
    return s;
}

// the status line of the title page's answer to an update while nobody is on air
std::string titleAnswer(int port) {
    // The single quotes keep the shell from splitting the command at &. a%3Ab is the login a:b in
    // its escaped form.
    const std::string output =
        testSupport::runShell("curl -s -i --max-time 20 'http://127.0.0.1:" + std::to_string(port) +
                                  "/admin.cgi?pass=a%3Ab&mode=updinfo&song=x'",
                              30)
            .output;
    // With -i the status line comes first. If curl prints nothing, find gives npos and the result
    // is an empty string, which fails the caller's comparison instead of throwing.
    return output.substr(0, output.find("\r\n"));
}

class DJSide : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs even after a failed ASSERT, so the servers of one test don't stay on their ports
        // during the next.
        stopDJServers();
        gOptions.resetAll();
    }
    void ports(int djPort, int djPort2) {
        gOptions.setOptions({{"djport", std::to_string(djPort)}, {"djport2", std::to_string(djPort2)}});
    }
    testSupport::channelCapture m_lines{mainLog()};
};

TEST_F(DJSide, TheTitlePageIsServedOnDjportAndMovesWithIt) {
    const int port = testSupport::freePortPair();
    ports(port, 0);
    startDJServers();
    ASSERT_NE(gTitleUpdateServer, nullptr);
    // The log line checked next shows that the page itself gave this 404, not a server without the
    // page. "HTTP/1.0 404 " is 13 characters long.
    EXPECT_EQ(titleAnswer(port).substr(0, 13), "HTTP/1.0 404 ");
    EXPECT_TRUE(m_lines.waitFor("[TITLEUPDATE] No DJ connected", 5));
    EXPECT_TRUE(accepts(port + 1)) << "the version-1 DJ listener runs beside the page";
    EXPECT_TRUE(m_lines.matching("not supported").empty());

    // the DJ side's restart message takes the page to the new port
    const int moved = testSupport::freePortPair();
    ports(moved, 0);
    handleMsg(mainMessage::djServerRestart);
    ASSERT_NE(gTitleUpdateServer, nullptr);
    EXPECT_FALSE(accepts(port));
    EXPECT_FALSE(accepts(port + 1));
    EXPECT_EQ(titleAnswer(moved).substr(0, 13), "HTTP/1.0 404 ");
    EXPECT_TRUE(accepts(moved + 1));

    stopDJServers();
    EXPECT_EQ(gTitleUpdateServer, nullptr);
    EXPECT_FALSE(accepts(moved));
}

TEST_F(DJSide, WithoutDjportThereIsNoPage) {
    const int framed = testSupport::freePort();
    ports(0, framed);
    startDJServers();
    EXPECT_EQ(gTitleUpdateServer, nullptr);
    EXPECT_TRUE(accepts(framed)) << "the framed DJ listener runs without the page";
    EXPECT_TRUE(m_lines.matching("not supported").empty());
    stopDJServers();

    // Drops the lines of the first half, so the check at the end sees just what a start with both
    // ports at 0 logs: nothing.
    m_lines.clear();
    ports(0, 0);
    startDJServers();
    EXPECT_EQ(gTitleUpdateServer, nullptr);
    EXPECT_TRUE(m_lines.lines().empty());
}

TEST_F(DJSide, ATakenDjportIsLoggedAndStartUpGoesOn) {
    const int port = testSupport::freePortPair();
    const int taken = listenOn(port);
    ports(port, 0);
    EXPECT_NO_THROW(startDJServers());
    EXPECT_EQ(gTitleUpdateServer, nullptr);
    EXPECT_EQ(m_lines.count('E', "[MAIN] Unable to create DJ web server for metadata updates!"), 1);
    // The test holds port but not port + 1, so a refused connection here is not explained by the
    // test's own socket.
    EXPECT_FALSE(accepts(port + 1)) << "the version-1 DJ listener is stopped with the page";
    ::close(taken);
}

// an admin server of the test's own: its event, and whether it is still alive
class fakeAdminServer : public adminServerHandle {
public:
    // m_alive refers to the caller's variable, which must outlive the server because the
    // destructor writes to it.
    explicit fakeAdminServer(bool& alive) : m_alive(alive) { m_alive = true; }
    ~fakeAdminServer() override { m_alive = false; }
    apiServer* server() override { return nullptr; }
    Win32SyncObject& requestEvent() override { return m_event; }

private:
    bool& m_alive;
    event m_event{false};
};

class AdminSlot : public ::testing::Test {
protected:
    void SetUp() override {
        // The five fixed events take places 0 to 4, startAdminServer adds the admin entry at 5,
        // and the queue event pushed after it gets 6. The order matters because the test finds
        // entries by index.
        waitList = {&gStopEvent, &gNextSongEvent, &gRotateLogEvent, &gReloadPlaylistEvent, &gToggleShuffleEvent};
        startAdminServer();
        waitList.push_back(&m_queueEvent);
    }
    void TearDown() override {
        shutdownAdminServer();
        setAdminServerFactory(nullptr);
        // The list holds plain pointers, so it is emptied before m_queueEvent is destroyed with
        // the fixture.
        waitList.clear();
    }
    event m_queueEvent{false};
};

TEST_F(AdminSlot, TheEventIsReplacedInPlaceAndAFailedRestartLeavesThePlaceholder) {
    ASSERT_EQ(waitList.size(), 7u);
    EXPECT_EQ(adminEventSlot, 5u);
    EXPECT_EQ(gAdminServer, nullptr);
    Win32SyncObject* placeholder = waitList[5];
    // An unsignalled placeholder keeps the place in the list without waking the loop.
    EXPECT_FALSE(placeholder->waitTimeout(0));

    bool alive = false;
    Win32SyncObject* served = nullptr;
    setAdminServerFactory([&](int) {
        auto made = std::make_unique<fakeAdminServer>(alive);
        // The event is part of the heap object, so its address stays good when the unique_ptr is
        // moved out to the caller.
        served = &made->requestEvent();
        return made;
    });
    // The first pass replaces the placeholder, the second the event of a live server.
    for (int i = 0; i < 2; ++i) {
        restartAdminServer();
        ASSERT_EQ(waitList.size(), 7u);
        EXPECT_EQ(waitList[5], served);
        EXPECT_EQ(waitList[6], &m_queueEvent);
    }
    // This also shows the order: alive ends true if the old server is destroyed (false) before the
    // new one is made (true). The other way round, the old server's destructor would run last and
    // leave it false.
    EXPECT_TRUE(alive);

    // the old server is gone before the new one fails: its event must not stay behind
    setAdminServerFactory([](int) -> std::unique_ptr<adminServerHandle> {
        throw std::runtime_error("API server startup error. port taken");
    });
    testSupport::channelCapture lines(mainLog());
    handleMsg(mainMessage::adminServerRestart);
    EXPECT_EQ(lines.count('E', "API server startup error. port taken"), 1);
    EXPECT_FALSE(alive);
    ASSERT_EQ(waitList.size(), 7u);
    EXPECT_EQ(waitList[5], placeholder);
    EXPECT_EQ(gAdminServer, nullptr);

    shutdownAdminServer();
    EXPECT_EQ(adminEventSlot, noAdminEventSlot);
    EXPECT_EQ(waitList[5], placeholder);
}

TEST(AdminStart, AServerThatCannotStartLeavesThePlaceholderAndStartUpGoesOn) {
    setAdminServerFactory([](int) -> std::unique_ptr<adminServerHandle> {
        throw std::runtime_error("API server startup error. port taken");
    });
    testSupport::channelCapture lines(mainLog());
    event queueEvent{false};
    waitList = {&gStopEvent, &gNextSongEvent, &gRotateLogEvent, &gReloadPlaylistEvent, &gToggleShuffleEvent};
    EXPECT_NO_THROW(startAdminServer());
    // Pushed after the failed start, the queue event still lands at 6, as it would behind a
    // running admin server, because the placeholder has taken 5.
    waitList.push_back(&queueEvent);
    EXPECT_EQ(lines.count('E', "API server startup error. port taken"), 1);
    EXPECT_TRUE(lines.matching("not supported").empty());
    ASSERT_EQ(waitList.size(), 7u);
    EXPECT_EQ(adminEventSlot, 5u);
    EXPECT_FALSE(waitList[5]->waitTimeout(0));
    EXPECT_EQ(waitList[6], &queueEvent);
    EXPECT_EQ(gAdminServer, nullptr);
    shutdownAdminServer();
    setAdminServerFactory(nullptr);
    waitList.clear();
}

// true when the peer of an image client sees its connection closed within 10 s (what was sent before is read)
bool closedWithin10s(int socket) {
    for (;;) {
        pollfd p{socket, POLLIN, 0};
        // Each wait gets its own 10 s; a timeout (0) and a poll error (-1) both count as not
        // closed.
        if (::poll(&p, 1, 10000) != 1) return false;
        char buffer[4096];
        const ssize_t got = ::read(socket, buffer, sizeof buffer);
        // 0 is end of file, the other side's close; -1 is a read error and gives false. Data that
        // arrived earlier is dropped and the loop waits again.
        if (got <= 0) return got == 0;
    }
}

// an image client attached through one admin server never outlives it, however the next one fares
TEST(AdminStart, EveryRestartDropsTheImageClients) {
    const struct {
        const char* what;
        adminServerFactory factory;
    } cases[] = {
        {"the next server starts", [](int) -> std::unique_ptr<adminServerHandle> {
             // Static because the server keeps a reference to it beyond the end of this call.
             static bool alive = false;
             return std::make_unique<fakeAdminServer>(alive);
         }},
        {"the factory throws", [](int) -> std::unique_ptr<adminServerHandle> {
             throw std::runtime_error("API server startup error. port taken");
         }},
        {"adminport became 0", nullptr},
    };
    event queueEvent{false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        waitList = {&gStopEvent, &gNextSongEvent, &gRotateLogEvent, &gReloadPlaylistEvent, &gToggleShuffleEvent};
        startAdminServer();
        waitList.push_back(&queueEvent);
        createVUImages();
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // Hands over pair[0], which the test doesn't close itself, so an end of file on pair[1]
        // has to come from the code under test.
        vuAttachLeft(*gVUImages, pair[0]);
        // the header arrives, and the client then stays attached
        pollfd p{pair[1], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        setAdminServerFactory(c.factory);
        restartAdminServer();
        // Checked before destroyVUImages, so that a close made there can't hide a restart that
        // left the client attached.
        EXPECT_TRUE(closedWithin10s(pair[1]));
        ::close(pair[1]);
        destroyVUImages();
        shutdownAdminServer();
        setAdminServerFactory(nullptr);
        waitList.clear();
    }
}

} // namespace
