/*
 * Checks the small socket and thread helpers against real loopback sockets and a real thread. The
 * results are read back through plain system calls such as getsockname, getsockopt and fcntl, so a
 * helper is not judged by its own return value alone.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "base/net/csock/csock.h"

namespace {

// Asks the system which port a socket was given; -1 means that the query failed.
int boundPort(int s) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
    return ntohs(local.sin_port);
}

void* markRun(void* flag) {
    static_cast<std::atomic<int>*>(flag)->store(1);
    return nullptr;
}

} // namespace

TEST(csock, listenAcceptsOnLoopbackAndReportsABusyPort) {
    // Port 0 lets the system choose a free port, which avoids clashes between test runs.
    const int listening = csockListen(0, 4);
    ASSERT_GT(listening, 0);
    const int port = boundPort(listening);
    ASSERT_GT(port, 0);
    int reuse = 0;
    socklen_t length = sizeof(reuse);
    getsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, &length);
    EXPECT_EQ(reuse, 1);

    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<unsigned short>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0);
    const int accepted = accept(listening, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(send(accepted, "hi", 2, MSG_NOSIGNAL), 2);
    EXPECT_EQ(csockCloseSocket(accepted), 0);
    char buffer[4];
    EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), 2);
    // The two bytes sent before the close still arrive; the 0 after them marks the end of the
    // stream.
    EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), 0);
    close(client);

    testing::internal::CaptureStdout();
    // The first socket is still listening on this port, so the second bind fails. The message is
    // expected on standard output.
    EXPECT_EQ(csockListen(port, 4), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bind error: Address already in use\n");
    EXPECT_EQ(csockCloseSocket(listening), 0);
}

TEST(csock, bindAnyAndNonblockingFlag) {
    const int s = csockBindAny();
    ASSERT_GE(s, 0);
    EXPECT_GT(boundPort(s), 0);
    EXPECT_NE(csockSetNonblock(s, true), -1);
    EXPECT_NE(fcntl(s, F_GETFL, 0) & O_NONBLOCK, 0);
    EXPECT_NE(csockSetNonblock(s, false), -1);
    EXPECT_EQ(fcntl(s, F_GETFL, 0) & O_NONBLOCK, 0);
    EXPECT_EQ(csockCloseSocket(s), 0);
    // The descriptor is closed by now, so both calls must report -1.
    EXPECT_EQ(csockSetNonblock(s, true), -1);
    EXPECT_EQ(csockCloseSocket(s), -1);
}

TEST(csock, startThreadRunsTheFunction) {
    std::atomic<int> ran{0};
    bool started = false;
    pthread_t thread = csockStartThread(markRun, &ran, &started);
    ASSERT_TRUE(started);
    // Joining comes before the check and before ran goes out of scope, since the thread writes
    // through its address.
    pthread_join(thread, nullptr);
    EXPECT_EQ(ran.load(), 1);
}
