/*
 * Exercises the socket helpers against real loopback sockets, with the kernel supplying the
 * refusals, full buffers and resets. A listener on a kernel-chosen port serves the tests that need
 * a peer; clients connect to the port it read back, and the accepted socket plays the other side.
 * Helpers that report by return code are checked for what they leave in their output arguments,
 * the throwing ones for their exceptions and often the exact text. Non-blocking connects and sends
 * are driven in bounded loops, so a helper that never finishes fails the test instead of hanging
 * it.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/net/sockets/socketOps.h"
#include "tests/support/freePort.h"

namespace {

using namespace socketOps;

// A listening socket on a free loopback port, closed at the end of the test.
struct loopbackListener {
    tSOCKET socket = createTCPSocketTHROW();
    int port = 0;

    loopbackListener() {
        // Port 0 lets the kernel choose, so the real number is known only after localAddressTHROW
        // has read it back into port.
        bindTHROW(socket, 0, "127.0.0.1");
        listenTHROW(socket, 4);
        std::string address;
        localAddressTHROW(socket, address, port);
    }
    ~loopbackListener() { closeAndInvalidate(socket); }
};


// Returns the message of the runtime_error the action throws, or an empty string when it throws
// nothing; other exception types pass through. The action is a plain function pointer, so a lambda
// given here cannot capture and gets its value through the argument.
std::string thrownText(void (*action)(int), int argument) {
    try {
        action(argument);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// True also when the socket has an error pending, since poll reports that without being asked. A
// refused connect therefore ends the wait as well, and checkConnect has to tell the outcomes
// apart.
bool waitWritable(tSOCKET s) {
    pollfd p{s, POLLOUT, 0};
    return ::poll(&p, 1, 10000) == 1;
}

TEST(socketOps, textsOfEndpointsAndErrors) {
    EXPECT_EQ(endpointText(endpoint("10.0.0.5", 8000)), "10.0.0.5:8000");
    EXPECT_EQ(endpointText(endpoint()), ":0");
    EXPECT_EQ(errorText(ECONNREFUSED), std::strerror(ECONNREFUSED));
    EXPECT_TRUE(endpoint("a", 1) == endpoint("a", 1));
    // Addresses are compared as text: the wildcard address and the empty one are different
    // endpoints.
    EXPECT_FALSE(endpoint("0.0.0.0", 1) == endpoint("", 1));
}

TEST(socketOps, resolvesNumericAndLocalNames) {
    struct {
        std::string host;
        int port;
        bool found;
        std::string address;
    } cases[] = {
        {"127.0.0.1", 80, true, "127.0.0.1"},
        {"127.0.0.1", 0, true, "127.0.0.1"},
        {"localhost", 8000, true, "127.0.0.1"},
        {"::1", 80, false, ""},
    };
    for (const auto& c : cases) {
        // A value left from before must not survive a failed look-up: for ::1 the address has to
        // come back empty, not as "stale".
        std::string address = "stale";
        const int code = resolve(address, c.host, c.port);
        EXPECT_EQ(code == 0, c.found) << c.host;
        EXPECT_EQ(address, c.address) << c.host;
    }
    EXPECT_THROW(resolveTHROW("::1", 80), std::runtime_error);

    // the reverse look-up of the loopback address names it
    std::string name;
    EXPECT_EQ(hostName(endpoint("127.0.0.1", 0), name), 0);
    EXPECT_FALSE(name.empty());
}

TEST(socketOps, connectToAClosedPortReportsTheRefusal) {
    const int port = testSupport::freePort();
    const std::string expected = "Could not connect to 127.0.0.1:" + std::to_string(port) + " because " + errorText(ECONNREFUSED);
    EXPECT_EQ(thrownText([](int p) {
                  tSOCKET s = createTCPSocketTHROW();
                  try {
                      // Closes the socket on the failing path too, then passes the exception on so
                      // that thrownText sees its text.
                      connectTHROW(s, endpoint("127.0.0.1", p));
                  } catch (...) {
                      closeSocket(s);
                      throw;
                  }
                  closeSocket(s);
              }, port),
              expected);

    // the non-blocking pattern: connect, then poll the outcome
    tSOCKET s = createTCPSocketTHROW();
    setNonblockTHROW(s, true);
    const int started = connect(s, "127.0.0.1", port);
    // A refusal on loopback may already be known when connect returns, so it is accepted here
    // beside a connect still in progress.
    ASSERT_TRUE(started == 0 || errno == EINPROGRESS || errno == ECONNREFUSED);
    std::string reason;
    // checkConnect gives 1 while the connect is pending, 0 when it failed, with the reason filled
    // in, and 2 when it is established.
    int state = 1;
    for (int tries = 0; tries < 1000 && state == 1; ++tries) {
        waitWritable(s);
        state = checkConnect(s, reason);
    }
    EXPECT_EQ(state, 0);
    EXPECT_EQ(reason, errorText(ECONNREFUSED));
    closeAndInvalidate(s);
    EXPECT_EQ(s, invalidSocket);
    closeAndInvalidate(s); // nothing to do twice
}

TEST(socketOps, nonBlockingConnectAndAccept) {
    loopbackListener server;
    setNonblockTHROW(server.socket, true);
    std::string address = "untouched";
    int port = -5;
    // With the last argument true, an empty queue is a normal result: the invalid handle, and both
    // outputs left alone. With false, the same situation throws.
    EXPECT_EQ(acceptTHROW(server.socket, address, port, true), invalidSocket);
    EXPECT_EQ(address, "untouched");
    EXPECT_THROW(acceptTHROW(server.socket, address, port, false), std::runtime_error);

    tSOCKET client = createTCPSocketTHROW();
    setNonblockTHROW(client, true);
    connect(client, "127.0.0.1", server.port);
    std::string reason;
    int state = 1;
    for (int tries = 0; tries < 1000 && state == 1; ++tries) {
        waitWritable(client);
        state = checkConnect(client, reason);
    }
    EXPECT_EQ(state, 2) << reason;

    // The client can be connected before anyone accepts, as the kernel completes the handshake
    // itself. Waiting for the listener to turn readable ensures that the accept finds the
    // connection.
    pollfd p{server.socket, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    endpoint peer;
    tSOCKET accepted = acceptTHROW(server.socket, peer, true);
    ASSERT_NE(accepted, invalidSocket);
    EXPECT_EQ(peer.address, "127.0.0.1");
    endpoint local;
    localAddressTHROW(client, local);
    // The client's port was picked by the kernel, so both ends are compared with each other
    // instead of with a fixed number.
    EXPECT_EQ(peer.port, local.port);
    endpoint seen;
    peerAddressTHROW(accepted, seen);
    EXPECT_EQ(seen, peer);
    closeSocket(accepted);
    closeSocket(client);
}

TEST(socketOps, addressQueriesOnUnconnectedSockets) {
    tSOCKET s = createTCPSocketTHROW();
    std::string address = "x";
    int port = 9;
    // On an unconnected socket the failed peer query clears both outputs, while the local query on
    // a bad handle further down leaves them as they were.
    EXPECT_EQ(peerAddress(s, address, port), -1);
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, 0);
    EXPECT_THROW(peerAddressTHROW(s, address, port), std::runtime_error);
    address = "kept";
    port = 7;
    EXPECT_EQ(localAddress(-1, address, port), -1);
    EXPECT_EQ(address, "kept");
    EXPECT_EQ(port, 7);
    closeSocket(s);
}

TEST(socketOps, bindFailuresNameTheAddress) {
    loopbackListener taken;
    tSOCKET s = createTCPSocketTHROW();
    const std::string where = "127.0.0.1:" + std::to_string(taken.port);
    struct {
        bool byEndpoint;
    } forms[] = {{true}, {false}};
    // Both overloads must give the same text. One socket serves both rounds, since a failed bind
    // leaves it unbound.
    for (const auto& form : forms) {
        try {
            if (form.byEndpoint) {
                bindTHROW(s, endpoint("127.0.0.1", taken.port));
            } else {
                bindTHROW(s, taken.port, "127.0.0.1");
            }
            ADD_FAILURE() << "bind succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "Could not bind to " + where + " because " + errorText(EADDRINUSE));
        }
    }
    closeSocket(s);
}

TEST(socketOps, sendResumesWhereAPartialSendStopped) {
    loopbackListener server;
    tSOCKET client = createTCPSocketTHROW();
    connectTHROW(client, "127.0.0.1", server.port);
    endpoint peer;
    tSOCKET accepted = acceptTHROW(server.socket, peer, false);
    // Without this the large send below would block for good, because nobody reads from the
    // accepted socket yet.
    setNonblockTHROW(client, true);

    sendData empty;
    EXPECT_EQ(sendTHROW(-1, empty), 1); // nothing to send: no system call on the bad handle

    sendData data;
    // more than the socket buffers of both sides hold
    data.bytes.resize(32 * 1024 * 1024);
    // The values follow i * 7 modulo 256, so index 37 holds 259 - 256 = 3. Neighbouring bytes
    // differ, which lets the final comparison notice bytes out of place.
    for (std::size_t i = 0; i < data.bytes.size(); ++i) data.bytes[i] = static_cast<std::uint8_t>(i * 7);
    // 0 means that bytes remain; data.sent then marks where the next call goes on.
    EXPECT_EQ(sendTHROW(client, data), 0);
    EXPECT_GT(data.sent, 0u);
    EXPECT_LT(data.sent, data.bytes.size());

    // drain on the other side while the sender resumes
    std::vector<std::uint8_t> received;
    received.reserve(data.bytes.size());
    char buffer[65536];
    int result = 0;
    for (int rounds = 0; rounds < 100000 && received.size() < data.bytes.size(); ++rounds) {
        // Sends only while the last result was 0. After it turns 1 the rounds just drain what is
        // still in the buffers.
        if (result == 0) result = sendTHROW(client, data);
        pollfd p{accepted, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) continue;
        ssize_t got = ::recv(accepted, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        received.insert(received.end(), buffer, buffer + got);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(data.sent, data.bytes.size());
    EXPECT_TRUE(received == data.bytes);
    closeSocket(client);
    closeSocket(accepted);
}

TEST(socketOps, sendToAResetPeerThrowsTheErrorNumber) {
    loopbackListener server;
    tSOCKET client = createTCPSocketTHROW();
    connectTHROW(client, "127.0.0.1", server.port);
    endpoint peer;
    tSOCKET accepted = acceptTHROW(server.socket, peer, false);
    // an abortive close: the peer answers further data with a reset
    linger abort{1, 0};
    ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    ::close(accepted);

    sendData data;
    data.bytes.assign(1024, 'x');
    std::string message;
    for (int i = 0; i < 100 && message.empty(); ++i) {
        // Starts the same buffer over; with sent left at the end there would be nothing to send
        // and the reset would go unnoticed.
        data.sent = 0;
        try {
            sendTHROW(client, data);
            // The first send may still succeed, so the pause gives the reset time to arrive before
            // the next try.
            usleep(1000);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
    }
    // Which number appears depends on timing: ECONNRESET when the send meets the reset itself,
    // EPIPE when the connection is already down.
    EXPECT_TRUE(message == "Socket error " + std::to_string(ECONNRESET) || message == "Socket error " + std::to_string(EPIPE)) << message;
    closeSocket(client);
}

} // namespace
