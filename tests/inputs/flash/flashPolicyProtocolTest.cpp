// The Flash policy answer: the file's bytes exactly, then the end; every other request, a silent or
// slow peer, a missing, empty, oversized or special file, and a peer that never reads end with one line.

#include <sys/socket.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.h"
#include "inputs/flash/flashPolicyProtocol.h"
#include "inputs/flash/flashPolicyServer.h"
#include "inputs/listener/listenerLog.h"
#include "tests/inputs/listener/loopbackPeer.h"
#include "tests/inputs/listener/protocolDriver.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"

namespace {

using namespace listenerTests;

// The NUL ends a request and has to be appended as a character, because a string built from a
// literal stops before the literal's own NUL.
const std::string request = std::string("<policy-file-request/>") + '\0';
// Mixes CR LF and LF on purpose: a reply that changed line ends would not compare equal.
const std::string policy = "<?xml version=\"1.0\"?>\r\n<cross-domain-policy>\n<allow-access-from domain=\"*\" to-ports=\"*\"/>\n</cross-domain-policy>\n";

// Each test starts with a valid policy file in its own folder and the option pointing to it. The
// option is global to the test program, so TearDown sets it back. Tests that need other content
// call usePolicyFile again.
class FlashPolicy : public ::testing::Test {
protected:
    void SetUp() override { usePolicyFile(folder.path() + "/crossdomain.xml", policy); }
    void TearDown() override { gOptions.setOptions({{"flashpolicyfile", "crossdomain.xml"}}); }
    void usePolicyFile(const std::string& path, const std::string& content)
    {
        // The file is written before the option names it, so the option does not point to a file
        // that is not there yet.
        testSupport::writeFile(path, content);
        gOptions.setOptions({{"flashpolicyfile", path}});
    }
    // one connection: what the peer sent, what came back, how the protocol ended and its error lines
    struct outcome {
        std::string reply;
        driven end;
        std::vector<std::string> errors;
    };
    // Runs one request over a new socket pair and a new protocol, so calls share nothing but the
    // policy file, the options and the clock. The clock is not advanced, so no time-out can occur
    // here.
    outcome ask(const std::string& bytes)
    {
        testSupport::channelCapture log(listenerLog());
        socketPair pair;
        flashPolicyProtocol protocol("127.0.0.1", 5000, clock.function());
        pair.send(bytes);
        outcome o;
        o.end = drive(protocol, pair.server());
        o.reply = pair.received();
        o.errors = log.ofType('E');
        return o;
    }

    testSupport::tempFolder folder;
    fakeClock clock;
};

TEST_F(FlashPolicy, RequestsAndTheirAnswers)
{
    // The longest request that is still accepted without a NUL: at 1024 characters the protocol
    // waits for more, and one further character ends the connection.
    const std::string printable1024(1024, 'a');
    // Control bytes are left out before the request is compared, so a CR LF or a 0x01 does no
    // harm, but upper case does not match. The 0x01 literal is split in two because "\x01f" would
    // be read as the single byte 0x1f.
    const struct {
        const char* name;
        std::string bytes;
        driven end;
        std::string reply;
        std::string error;
    } cases[] = {
        {"the request", request, driven::closed, policy, ""},
        {"CR LF before the NUL", "<policy-file-request/>\r\n" + std::string(1, '\0'), driven::closed, policy, ""},
        {"control bytes inside", "<policy-\x01" "file-request/>" + std::string(1, '\0'), driven::closed, policy, ""},
        {"upper case", std::string("<POLICY-FILE-REQUEST/>") + '\0', driven::closed, "",
         "[FLASHPOLICYSERVER] Unknown request <POLICY-FILE-REQUEST/>"},
        {"1024 characters, no NUL yet", printable1024, driven::waitingToRead, "", ""},
        {"1025 characters", printable1024 + "a", driven::closed, "",
         "[FLASHPOLICYSERVER] Request length has been exceeded"},
        {"half a request", "<policy", driven::waitingToRead, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const outcome o = ask(c.bytes);
        EXPECT_EQ(o.end, c.end);
        EXPECT_EQ(o.reply, c.reply);
        // The message behind EXPECT_TRUE is evaluated on failure alone, so front() is not called
        // on an empty vector.
        if (c.error.empty())
            EXPECT_TRUE(o.errors.empty()) << o.errors.front();
        else
            EXPECT_EQ(o.errors, std::vector<std::string>{c.error});
    }
}

TEST_F(FlashPolicy, TheRequestMustBeInWithinTenSecondsOfTheAccept)
{
    // The limit covers the whole request and includes its last second: 10 s is still answered, 11
    // s is not. With four pieces 3 s apart the protocol still waits at 9 s and closes at 12 s.
    const struct {
        const char* name;
        int pieces;      // the request comes in this many parts
        int secondsEach; // with these seconds between them
        bool answered;
    } cases[] = {
        {"all at once after 10 s", 1, 10, true},
        {"11 s of silence", 1, 11, false},
        // every byte within the gap, yet the whole takes longer than 10 s
        {"trickled over 12 s", 4, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testSupport::channelCapture log(listenerLog());
        socketPair pair;
        flashPolicyProtocol protocol("127.0.0.1", 5000, clock.function());
        // Nothing has been sent yet; this run brings the protocol to its wait for the request at
        // the start time.
        ASSERT_EQ(drive(protocol, pair.server()), driven::waitingToRead);
        // The request has 23 bytes with its NUL. Four pieces give 23 / 4 + 1 = 6, so they are 6,
        // 6, 6 and 5 bytes long; the added one keeps the division from losing the end.
        const std::size_t part = request.size() / c.pieces + 1;
        driven end = driven::waitingToRead;
        for (int i = 0; i < c.pieces && end == driven::waitingToRead; ++i) {
            // Time passes before the bytes are sent. After 11 s the complete request is there to
            // be read, and it must still be turned down.
            clock.advance(c.secondsEach);
            pair.send(request.substr(i * part, part));
            end = drive(protocol, pair.server());
        }
        EXPECT_EQ(end, driven::closed);
        EXPECT_EQ(pair.received(), c.answered ? policy : "");
        if (!c.answered) {
            EXPECT_EQ(log.ofType('E'), std::vector<std::string>{"[FLASHPOLICYSERVER] Timeout while waiting for request"});
        }
    }
}

TEST_F(FlashPolicy, OnlyAReadableRegularFileOfAtMost64KiBIsServed)
{
    const std::string big(flashPolicyProtocol::maxPolicyFileBytes, 'x');
    // Gives the empty case something to point to, since a null content means that the loop writes
    // no file.
    static const std::string empty;
    const struct {
        const char* name;
        std::string path;
        const std::string* content; // null: not written
        bool served;
    } cases[] = {
        {"missing", folder.path() + "/none.xml", nullptr, false},
        {"empty", folder.path() + "/empty.xml", &empty, false},
        {"64 KiB", folder.path() + "/big.xml", &big, true},
        {"one byte more", folder.path() + "/bigger.xml", nullptr, false},
        {"a device", "/dev/zero", nullptr, false},
        {"a folder", folder.path(), nullptr, false},
    };
    // Written here and not in the loop, as its table row has no content pointer: one byte above
    // the largest size that is served.
    testSupport::writeFile(folder.path() + "/bigger.xml", big + "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content)
            testSupport::writeFile(c.path, *c.content);
        // Sets the option directly, because usePolicyFile would also write to the path, which must
        // not happen for the missing file, the device or the folder.
        gOptions.setOptions({{"flashpolicyfile", c.path}});
        testSupport::channelCapture log(listenerLog());
        socketPair pair;
        // Larger buffers let more of the 64 KiB through at once. The system may grant less, so the
        // loop below does not depend on it.
        int size = 1 << 20;
        ::setsockopt(pair.peer(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(pair.server(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        flashPolicyProtocol protocol("127.0.0.1", 5000, clock.function());
        pair.send(request);
        std::string reply;
        driven end;
        // When the socket is full, reading at the peer makes room and the protocol can go on
        // writing.
        while ((end = drive(protocol, pair.server())) == driven::waitingToWrite)
            reply += pair.received();
        // Fetches what was sent between the last read and the close.
        reply += pair.received();
        EXPECT_EQ(end, driven::closed);
        if (c.served) {
            EXPECT_EQ(reply, *c.content);
            EXPECT_TRUE(log.ofType('E').empty());
        } else {
            EXPECT_EQ(reply, "");
            // The different reasons for not serving a file share one message, and the peer gets no
            // bytes at all.
            EXPECT_EQ(log.ofType('E'), std::vector<std::string>{"[FLASHPOLICYSERVER] Flash policy file is missing"});
        }
    }
}

TEST_F(FlashPolicy, EachRequestReadsTheFileAnew)
{
    EXPECT_EQ(ask(request).reply, policy);
    // Same path, new content: a cached copy of the file would show up as the old policy.
    usePolicyFile(folder.path() + "/crossdomain.xml", "changed");
    EXPECT_EQ(ask(request).reply, "changed");
}

TEST_F(FlashPolicy, APeerThatStopsReadingOrResetsEndsTheReply)
{
    // Below the 64 KiB limit, so the file is served, but far more than the small buffers set below
    // can take.
    const std::string big(60000, 'p');
    usePolicyFile(folder.path() + "/crossdomain.xml", big);
    const struct {
        const char* name;
        bool reset;
        std::string error;
    } cases[] = {
        {"never reads", false, "[FLASHPOLICYSERVER] Timeout error in stateSENDREPLY"},
        {"resets", true, "[FLASHPOLICYSERVER] Socket error while sending reply "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testSupport::channelCapture log(listenerLog());
        socketPair pair;
        int size = 4096;
        ::setsockopt(pair.server(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(pair.peer(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        flashPolicyProtocol protocol("127.0.0.1", 5000, clock.function());
        pair.send(request);
        // The reply has to be stuck halfway here; otherwise neither the time-out nor the reset
        // would hit an unfinished reply.
        ASSERT_EQ(drive(protocol, pair.server()), driven::waitingToWrite);
        if (c.reset) {
            pair.closePeer();
            EXPECT_EQ(drive(protocol, pair.server(), 10), driven::closed);
        } else {
            // Exactly 10 s without progress is still allowed, and the eleventh second ends the
            // reply.
            clock.advance(10);
            EXPECT_EQ(drive(protocol, pair.server()), driven::waitingToWrite) << "10 s without progress are allowed";
            clock.advance(1);
            EXPECT_EQ(drive(protocol, pair.server()), driven::closed);
        }
        const auto errors = log.ofType('E');
        ASSERT_EQ(errors.size(), 1u);
        // Compared as a prefix, because the line for the reset goes on after this text.
        EXPECT_EQ(errors.front().rfind(c.error, 0), 0u) << errors.front();
    }
}

TEST_F(FlashPolicy, TheListenerServesTheFileThenEnds)
{
    // Port 0 lets the system pick a free port, which server.port() then reports.
    flashPolicyServer server(0);
    std::thread t([&] { server.run(); });
    const int peer = connectLoopback(server.port());
    sendAll(peer, request);
    bool ended = false;
    const std::string reply = receiveUntilEnd(peer, 5000, ended);
    // stop() has to come before join(), which would otherwise wait for a run() that does not
    // return. The checks follow the join, when the server thread is finished.
    server.stop();
    t.join();
    ::close(peer);
    EXPECT_EQ(reply, policy);
    EXPECT_TRUE(ended);
}

TEST_F(FlashPolicy, TheListenersFailedRequestsAreOneLineAMinutePerAddress)
{
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"an unknown request", std::string("<x/>") + '\0', "[FLASHPOLICYSERVER] Unknown request <x/>"},
        {"too long a request", std::string(1025, 'a'), "[FLASHPOLICYSERVER] Request length has been exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testSupport::channelCapture log(listenerLog());
        // A new server for each case, so the limit on log lines starts afresh. It runs on its own
        // clock, and the ten short connections are expected to fit in one minute.
        flashPolicyServer server(0);
        std::thread t([&] { server.run(); });
        // a connection each time, each ended by the listener
        for (int i = 0; i < 10; ++i) {
            const int peer = connectLoopback(server.port());
            sendAll(peer, c.bytes);
            bool ended = false;
            // Waiting for the end makes sure that the listener has dealt with this request before
            // the next connection or the stop.
            receiveUntilEnd(peer, 5000, ended);
            ::close(peer);
            EXPECT_TRUE(ended) << i;
        }
        server.stop();
        t.join();
        // Ten failed requests from the loopback address leave a single line, though each
        // connection was ended.
        EXPECT_EQ(log.ofType('E'), std::vector<std::string>{c.error});
    }
}

} // namespace
