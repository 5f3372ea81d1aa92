/*
 * Checks a buffer that collects bytes and hands them to a socket in as many sends as the socket
 * needs. Appended bytes stay stored after a send, which only lowers the pending count, so text
 * already sent can be made pending again by an append with restart. The socket tests send through
 * one end of a local pair and read back at the other, comparing the received stream with what was
 * appended. Refused sends are told apart by errno, which has to be read before another call
 * changes it.
 */
#include "base/buffers/sendBuffer.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/failureText.h"

using testSupport::failureText;

namespace {

// A connected pair of non-blocking sockets with a small send buffer on the first.
class socketPair {
public:
    socketPair() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
        const int small = 4096;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // The old flags are read first so that only O_NONBLOCK is added. Both ends need it: the
        // sender to get EAGAIN when full, the receiver so that drain() ends when nothing is left.
        for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~socketPair() { closeBoth(); }
    void closeBoth() {
        // Setting -1 lets the destructor run after an earlier close without closing a number that
        // another file may have by then.
        for (int& fd : fds)
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
    }
    void closeReceiver() {
        close(fds[1]);
        fds[1] = -1;
    }
    // everything the receiving side can take now
    std::string drain() {
        std::string got;
        char chunk[8192];
        for (;;) {
            const ssize_t r = recv(fds[1], chunk, sizeof chunk, 0);
            // An empty queue (-1 with EAGAIN), a closed sender (0) and an error end the loop
            // alike.
            if (r <= 0) break;
            got.append(chunk, static_cast<size_t>(r));
        }
        return got;
    }
    int sender() const { return fds[0]; }

    int fds[2] = {-1, -1};
};

std::string patternText(size_t n) {
    std::string s(n, '\0');
    // The i / 251 term shifts the letters so they do not simply repeat after 26: index 251 gives
    // (1757 + 1) % 26 = 16, 'q', where 'p' would come without it. A lost or swapped block then
    // shows in the comparison.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

TEST(SendBuffer, AppendsAreAllOrNothingUpToCapacity) {
    sendBuffer<nullLock> buffer(16);
    buffer.writeTHROW("0123456789", 10, false);
    buffer.writeString("abcdef", false);
    EXPECT_EQ(16u, buffer.used());
    EXPECT_EQ(0u, buffer.free());
    EXPECT_EQ("writeTHROW overflow error.", failureText([&] { buffer.writeTHROW("x", 1, false); }));
    // Asking for a restart frees no room, and the refused append changes nothing.
    EXPECT_EQ("writeTHROW overflow error.", failureText([&] { buffer.writeString("y", true); }));
    EXPECT_EQ(16u, buffer.used());
    EXPECT_EQ("0123456789abcdef", buffer.unsentText());

    buffer.reset();
    EXPECT_EQ(0u, buffer.used());
    EXPECT_EQ(0u, buffer.pending());
    EXPECT_EQ(16u, buffer.free());
    EXPECT_EQ(10u, buffer.fillFrom("ABCDEFGHIJ", 10, false));
    EXPECT_EQ(6u, buffer.fillFrom("KLMNOPQRST", 10, false)) << "fillFrom stores what fits";
    EXPECT_EQ(0u, buffer.fillFrom("Z", 1, false));
    EXPECT_EQ("ABCDEFGHIJKLMNOP", buffer.unsentText());
}

// nothing pending: -1 without calling send, so errno keeps its value even on a bad socket
TEST(SendBuffer, NothingPendingGivesMinusOneWithoutSending) {
    sendBuffer<> empty(8);
    errno = 0;
    EXPECT_EQ(-1, empty.sendPending(-1));
    EXPECT_EQ(0, errno);

    socketPair pair;
    sendBuffer<> sent(8);
    sent.writeString("hey", false);
    EXPECT_EQ(3, sent.sendPending(pair.sender()));
    errno = 0;
    EXPECT_EQ(-1, sent.sendPending(-1));
    EXPECT_EQ(0, errno);
    EXPECT_EQ("hey", pair.drain());
}

TEST(SendBuffer, LargeMessageGoesOutInPartsThroughASmallSocketBuffer) {
    const std::string message = patternText(256 * 1024);
    socketPair pair;
    sendBuffer<> buffer(message.size());
    buffer.writeTHROW(message.data(), message.size(), true);

    std::string received;
    int partialSends = 0, wouldBlocks = 0;
    // The limit on rounds ends the test should the buffer stop making progress.
    for (int round = 0; round < 100000 && buffer.pending() > 0; ++round) {
        const uint64_t before = buffer.pending();
        const int r = buffer.sendPending(pair.sender());
        if (r > 0) {
            ASSERT_EQ(before - static_cast<uint64_t>(r), buffer.pending());
            if (static_cast<uint64_t>(r) < before) ++partialSends;
        } else {
            ASSERT_EQ(-1, r);
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
            ASSERT_EQ(before, buffer.pending()) << "a refused send must leave the bytes pending";
            ++wouldBlocks;
            // Emptying the receiver is what makes room for the next send.
            received += pair.drain();
        }
    }
    received += pair.drain();
    EXPECT_EQ(0u, buffer.pending());
    // Unless both counts are above zero, the run has not met the cases this test is for.
    EXPECT_GT(partialSends, 0);
    EXPECT_GT(wouldBlocks, 0);
    EXPECT_EQ(message.size(), received.size());
    EXPECT_TRUE(message == received) << "bytes lost, doubled or reordered";
    EXPECT_EQ(-1, buffer.sendPending(pair.sender()));
}

// an append with restart makes the whole buffer pending again, also what was sent before
TEST(SendBuffer, RestartResendsFromTheStart) {
    socketPair pair;
    sendBuffer<> buffer(64);
    buffer.writeString("first", false);
    ASSERT_EQ(5, buffer.sendPending(pair.sender()));
    buffer.writeString("+second", false);
    EXPECT_EQ("+second", buffer.unsentText());
    buffer.writeString("!", true);
    // 5 + 7 + 1 bytes: the five sent earlier count again.
    EXPECT_EQ(13u, buffer.pending());
    EXPECT_EQ("first+second!", buffer.unsentText());
    ASSERT_EQ(13, buffer.sendPending(pair.sender()));
    EXPECT_EQ("firstfirst+second!", pair.drain());
}

// a send to a closed peer fails with EPIPE instead of killing the process with SIGPIPE
TEST(SendBuffer, ClosedPeerGivesAnErrorNotASignal) {
    struct sigaction defaultAction {}, saved{};
    // SIGPIPE gets its default, fatal action and is unblocked, so that an ignore or a mask
    // inherited by the test cannot hide a raised signal.
    defaultAction.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaultAction, &saved);
    sigset_t pipeOnly, savedMask;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, &savedMask);

    socketPair pair;
    pair.closeReceiver();
    sendBuffer<> buffer(16);
    buffer.writeString("lost", true);
    EXPECT_EQ(-1, buffer.sendPending(pair.sender()));
    EXPECT_EQ(EPIPE, errno);
    EXPECT_EQ(4u, buffer.pending());

    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    sigaction(SIGPIPE, &saved, nullptr);
}

TEST(SendBuffer, ReleaseLeavesNoRoom) {
    sendBuffer<> buffer(8);
    buffer.writeString("abc", false);
    buffer.release();
    EXPECT_EQ(0u, buffer.used());
    EXPECT_EQ(0u, buffer.free());
    EXPECT_THROW(buffer.writeString("a", false), std::runtime_error);
    EXPECT_EQ(-1, buffer.sendPending(-1));
    // allocate() gives room again, here four bytes instead of eight.
    buffer.allocate(4);
    buffer.writeString("abcd", false);
    EXPECT_EQ("abcd", buffer.unsentText());
}

} // namespace
