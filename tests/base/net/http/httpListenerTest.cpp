/*
 * Tests the parts under the HTTP server: the runner's set of listeners, a listener's path table
 * and request queue, the request entry with its answer and event, and the address patterns. Some
 * tests go through a running server and a raw client. Others step a listener by hand with
 * timeSlice, so that its states can be observed without a thread or a sleep.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "base/threads/waitForObjects.h"
#include "tests/base/net/http/testHttpServer.h"
#include "tests/support/failureText.h"

using testSupport::failureText;

namespace {

using namespace httpTest;

TEST(httpRunner, listenersAreKeyedByAddressTextAndPort) {
    testServer server;
    httpServer_Runner& runner = server.runner();
    const int port = server.port();
    const std::string where = "127.0.0.1:" + std::to_string(port);

    // the fixture's listener was asked for port 0 of 127.0.0.1
    EXPECT_EQ(failureText<std::exception>([&]() { runner.createListener(0, "127.0.0.1", {}, {}); }),
              "void httpServer_Runner::addListener(refPtr<refCountedTimeSlicer<httpServer_SocketListener, trigger> >) -  Listener for "
              "127.0.0.1:0 already exists");
    // the port it got is another endpoint, whose bind then fails
    EXPECT_EQ(failureText<std::exception>([&]() { runner.createListener(port, "127.0.0.1", {}, {}); }), "Could not bind to " + where + " because " +
                                                                                      socketOps::errorText(EADDRINUSE));
    // The failed bind must leave no entry behind, or the endpoint would stay occupied by a
    // listener that cannot serve.
    EXPECT_FALSE(runner.hasListener(socketOps::endpoint("127.0.0.1", port)));
    // The key is the port asked for, 0, and not the one the system assigned.
    EXPECT_TRUE(runner.hasListener(socketOps::endpoint("127.0.0.1", 0)));
    EXPECT_EQ(failureText<std::exception>([&]() { runner.removeListener(socketOps::endpoint("127.0.0.2", 1)); }),
              "void httpServer_Runner::removeListener(const socketOps::endpoint&) -  Listener for 127.0.0.2:1 does not exist");

    // the first listener still serves
    rawClient client(port);
    client.send("GET /content HTTP/1.0\r\n\r\n");
    EXPECT_EQ(client.readAll(), contentAnswer("text/plain", "hello"));

    // a second listener on the same runner, then removed again
    socketOps::tSOCKET probe = socketOps::createTCPSocketTHROW();
    // Binding to port 0 lets the system choose a free port, which is read back below. The probe is
    // closed before the listener is made, as its own bind would fail otherwise.
    socketOps::bindTHROW(probe, 0, "127.0.0.1");
    socketOps::endpoint free;
    socketOps::localAddressTHROW(probe, free);
    socketOps::closeSocket(probe);
    httpServer_ListenerPtr second = makeListener(runner, free.port, "127.0.0.1", {}, {});
    second->addContentPath("/two", "text/plain", "second");
    rawClient other(free.port);
    other.send("GET /two HTTP/1.0\r\n\r\n");
    EXPECT_EQ(other.readAll(), contentAnswer("text/plain", "second"));
    runner.removeListener(second);
    // The pointer held here keeps the removed listener alive, so it can still be asked for its
    // endpoint.
    EXPECT_FALSE(runner.hasListener(second->endpoint()));
    EXPECT_NE(failureText<std::exception>([&]() { runner.removeListener(second); }).find(" does not exist"), std::string::npos);
}

TEST(httpRunner, pathTableChangesApplyToTheNextRequest) {
    testServer server;
    httpServer_ListenerPtr listener = server.listener();
    listener->addContentPath("/x", "text/plain", "first");
    // Adding a path again replaces its content without an error, and removing one that was never
    // added does nothing.
    listener->addContentPath("/x", "text/plain", "second");
    listener->removePath("/never-added");
    rawClient a(server.port());
    a.send("GET /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(a.readAnswer(), contentAnswer("text/plain", "second"));
    listener->removePath("/x");
    // Sent on the connection that was already open: the table is looked up for each request, not
    // once for a connection.
    a.send("GET /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(a.readAnswer(), httpNotFoundAnswer());
    // The default answers paths that have no entry, so /x, a 404 a moment ago, is now served.
    listener->setDefaultContent("text/plain", "default");
    a.send("GET /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(a.readAnswer(), contentAnswer("text/plain", "default"));
}

TEST(httpRequestEntry, answersAndHeaders) {
    httpServer_RequestPtr request(new httpServer_RequestEntry());
    // A null pointer is fine with length 0 and gives an empty body whose length is still stated.
    request->setResponse(nullptr, 0, "text/plain");
    EXPECT_EQ(request->response(), "HTTP/1.1 200 OK\r\nContent-Type:text/plain\r\nContent-Length:0\r\n\r\n");
    // Setting the response signals the event that a waiting side sleeps on. A wait of 0 only
    // looks: 1 means signalled.
    EXPECT_EQ(waitForObject(request->responseEvent, 0), 1);
    request->setResponse(std::string("a\0b", 3), "application/octet-stream");
    // An array, so that sizeof knows the full length. As a plain C string the text would end at
    // the zero byte inside the body; the 1 taken off is the closing zero.
    const char expected[] = "HTTP/1.1 200 OK\r\nContent-Type:application/octet-stream\r\nContent-Length:3\r\n\r\na\0b";
    EXPECT_EQ(request->response(), std::string(expected, sizeof(expected) - 1));
    request->headers["authorization"] = "Basic x";
    EXPECT_TRUE(request->hasHeader("authorization"));
    // Names are compared exactly as stored, so a lookup has to use the lower-case form put in
    // above.
    EXPECT_FALSE(request->hasHeader("Authorization"));
    EXPECT_EQ(request->getHeader("authorization"), "Basic x");
    EXPECT_EQ(request->getHeader("missing"), "");
}

TEST(httpListener, requestQueueHandsOutOldestFirst) {
    httpServer_ListenerPtr listener(new httpServer_Listener(0, "127.0.0.1", std::vector<std::string>(), std::vector<std::string>()));
    httpServer_RequestPtr first(new httpServer_RequestEntry());
    httpServer_RequestPtr second(new httpServer_RequestEntry());
    EXPECT_TRUE(listener->requestQueueEmpty());
    listener->queueRequest(first);
    listener->queueRequest(second);
    EXPECT_EQ(waitForObject(listener->requestEvent(), 0), 1);
    EXPECT_EQ(waitForObject(listener->requestEvent(), 0), 0); // one signal for both
    EXPECT_TRUE(listener->popRequest() == first);
    EXPECT_TRUE(listener->popRequest() == second);
    // An empty queue gives a null pointer. As one signal can stand for several requests, a
    // consumer has to pop until it sees this.
    EXPECT_FALSE(static_cast<bool>(listener->popRequest()));
}

TEST(httpListener, aSocketThatCannotBeRecreatedNeitherSpinsNorBlocksShutdown) {
    // the port is taken by someone else, so the listener's own socket can never be made
    socketOps::tSOCKET taken = socketOps::createTCPSocketTHROW();
    socketOps::bindTHROW(taken, 0, "127.0.0.1");
    socketOps::listenTHROW(taken, 1);
    socketOps::endpoint local;
    socketOps::localAddressTHROW(taken, local);

    httpServer_ListenerPtr listener(new httpServer_Listener(local, std::vector<std::string>(), std::vector<std::string>()));
    // The error reaches a direct caller as an exception, whereas timeSlice below meets the same
    // failure and returns normally.
    EXPECT_THROW(listener->recreateSocket(), std::runtime_error);

    // start, then accept on no socket: the listener falls into its error state
    int calls = 0;
    trigger result;
    // The cap of 100 turns endless retrying into a failed check instead of a hanging test.
    do {
        result = listener->timeSlice();
        ++calls;
    } while (result.runAgain && calls < 100);
    EXPECT_LT(calls, 100);
    // The listener is not done for good: it asks to be woken after a while so that it can try
    // again.
    EXPECT_FALSE(result.finished);
    EXPECT_TRUE(listener->wantsTimedWake());
    // another step right away waits instead of retrying at once
    EXPECT_FALSE(listener->timeSlice().runAgain);

    listener->shutdown();
    // shutdown takes effect at the next step, which must finish even though there never was a
    // socket to close.
    result = listener->timeSlice();
    EXPECT_TRUE(result.finished);
    socketOps::closeSocket(taken);
}

// The parts are compared as text, not as numbers, so "010" does not match "10". An empty part is
// skipped, which is why "10..0.0.7" still counts as four parts and matches.
TEST(addressMatchesPattern, comparesFourPartsAsText) {
    struct {
        std::string address;
        std::string pattern;
        bool matches;
    } cases[] = {
        {"192.168.1.7", "192.168.*.*", true}, {"10.0.0.7", "10.0.0.7", true}, {"10.0.0.7", "010.0.0.7", false},
        {"10.0.0.7", "10.0.0.8", false},      {"10.0.0.7", "*.*.*.*", true},   {"10.0.0.7", "10..0.0.7", true},
    };
    for (const auto& c : cases) EXPECT_EQ(addressMatchesPattern(c.address, c.pattern), c.matches) << c.pattern;
    // Anything but four parts throws, and the message tells whether the pattern or the tested
    // address was at fault.
    EXPECT_EQ(failureText<std::exception>([]() { addressMatchesPattern("10.0.0.7", "10.0.0"); }), "Bad address format in white or black list.");
    EXPECT_EQ(failureText<std::exception>([]() { addressMatchesPattern("10.0.7", "*.*.*.*"); }), "Bad address format being tested against white or black list.");
}

} // namespace
