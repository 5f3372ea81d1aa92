// A receive step on a non-blocking socket: each way a read can end is told apart, and the count is
// what arrived, never more than asked for.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "inputs/listener/receiveStep.h"

namespace {

struct socketPair {
    socketPair()
    {
        // ADD_FAILURE rather than ASSERT, because the ASSERT macros return from the function,
        // which a constructor does not allow.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
            ADD_FAILURE() << "socketpair";
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    }
    // A test that closes ends[1] itself sets it to -1, so that it is not closed twice.
    ~socketPair()
    {
        ::close(ends[0]);
        if (ends[1] >= 0)
            ::close(ends[1]);
    }
    int ends[2] = {-1, -1};
};

TEST(ReceiveStep, TellsEachEndOfARead)
{
    struct readCase {
        const char* what;
        std::string sent;
        bool peerCloses;
        receiveOutcome outcome;
        std::string read;
    };
    const readCase cases[] = {
        {"bytes waiting, fewer than asked", "abc", false, receiveOutcome::data, "abc"},
        {"more waiting than asked", "abcdefghij", false, receiveOutcome::data, "abcd"},
        {"nothing yet", "", false, receiveOutcome::wouldBlock, ""},
        {"the peer has gone", "", true, receiveOutcome::closed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        socketPair pair;
        ASSERT_EQ(::send(pair.ends[1], c.sent.data(), c.sent.size(), 0), static_cast<ssize_t>(c.sent.size()));
        if (c.peerCloses) {
            ::close(pair.ends[1]);
            pair.ends[1] = -1;
        }
        // Four bytes are asked for, so of the ten in "abcdefghij" only "abcd" may come back.
        char into[4] = {};
        const receivedBytes got = receiveStep(pair.ends[0], into, sizeof into);
        EXPECT_EQ(got.outcome, c.outcome);
        // The string is built from the count, since the buffer has no terminating zero when full;
        // a wrong count shows up as a wrong text.
        EXPECT_EQ(std::string(into, got.count), c.read);
        EXPECT_EQ(got.error, 0);
    }
}

TEST(ReceiveStep, AFailedReadCarriesItsError)
{
    // A pipe is a valid descriptor but no socket, so recv() fails on it with ENOTSOCK, a real
    // error that is neither a wait nor a close.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    char into[4];
    const receivedBytes got = receiveStep(pipeEnds[0], into, sizeof into);
    EXPECT_EQ(got.outcome, receiveOutcome::failed);
    EXPECT_EQ(got.error, ENOTSOCK);
    EXPECT_EQ(got.count, 0u);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

} // namespace
