// What the server decides before it reads a body, and what it admits at all: the head check and its
// held verdicts, the bodies of all connections together, the connections of one address, and the
// lines that count what was turned away.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/net/http/httpErrorAnswer.h"
#include "base/net/http/httpServerLog.h"
#include "tests/base/net/http/testHttpServer.h"
#include "tests/support/waitUntil.h"
#include "tests/support/channelCapture.h"

namespace {

using namespace httpTest;

// The complete answer with its head, so a comparison also catches stray bytes before or after the
// content.
const std::string kHello = contentAnswer("text/plain", "hello");
const std::string kRefusal = httpErrorAnswer("403 Forbidden", "Forbidden", "no");

// refuses every path but /content; holds the answer of /held?ms=N for N milliseconds
httpHeadVerdict refuseButContent(const httpServer_RequestPtr& request) {
    // A verdict left as built lets the request through, which is why /content needs no field set.
    httpHeadVerdict verdict;
    if (request->path == "/content") return verdict;
    verdict.proceed = false;
    verdict.refusal = kRefusal;
    // Without an ms parameter the delay keeps its default. The value must be a number, since stoi
    // throws on anything else.
    for (const auto& parameter : request->parameters())
        if (parameter.first == uniString::utf8("ms")) verdict.delay = std::chrono::milliseconds(std::stoi(parameter.second.toStdString()));
    return verdict;
}

// The steady clock does not jump when the system time is set, so the bounds checked with it hold.
long long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(httpAdmission, aRefusedHeadIsAnsweredAndClosedWithoutItsBody) {
    serverOptions options;
    options.headCheck = refuseButContent;
    testServer server(options);
    rawClient client(server.port());
    // keep-alive asked for, a body announced at the limit and never sent
    ASSERT_TRUE(client.send("POST /app HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 16777216\r\n\r\n"));
    EXPECT_EQ(client.readAll(5000), kRefusal);
    EXPECT_TRUE(client.closed());
    // One head and one receive at most: the announced 16 MiB were neither read nor set aside.
    EXPECT_LE(server.peakConnectionBytes(), kHttpMaxHeadBytes + kHttpReceiveBytes);
    // A refused head must not have charged its announced length to the budget shared by all
    // connections.
    EXPECT_EQ(server.listener()->bodyBytesHeld(), 0);
}

TEST(httpAdmission, aHeldVerdictWaitsWithoutHoldingTheRunner) {
    serverOptions options;
    options.headCheck = refuseButContent;
    testServer server(options);
    // Taken before the held request is sent, so the full 1500 ms of the hold must lie between this
    // moment and its answer.
    const auto start = std::chrono::steady_clock::now();
    rawClient held(server.port());
    ASSERT_TRUE(held.send("GET /app?ms=1500 HTTP/1.1\r\n\r\n"));
    // served meanwhile, however many come
    for (int i = 0; i < 5; ++i) {
        rawClient other(server.port());
        ASSERT_TRUE(other.send("GET /content HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(other.readAll(5000), kHello);
    }
    // All five answers came before the held one was due, so they cannot have waited behind it.
    EXPECT_LT(millisecondsSince(start), 1500);
    EXPECT_EQ(held.readAll(10000), kRefusal);
    EXPECT_GE(millisecondsSince(start), 1500);
}

TEST(httpAdmission, bodiesOfAllConnectionsTogetherStayWithinTheBudgetAndTheRestGet503) {
    testServer server;
    // The largest body is announced but never sent: the budget is charged by the announced length,
    // not by the bytes that arrived.
    const std::string bigHead = "POST /app HTTP/1.1\r\nContent-Length: " + std::to_string(kHttpMaxBodyBytes) + "\r\n\r\n";
    std::vector<std::unique_ptr<rawClient> > big;
    // Filling the budget to the last byte, as checked after the loop, needs it to be a whole
    // multiple of the largest body.
    for (int i = 0; i < kHttpServerBodyBudget / kHttpMaxBodyBytes; ++i) {
        big.emplace_back(new rawClient(server.port()));
        ASSERT_TRUE(big.back()->send(bigHead));
        // the body is counted once the head is in
        const std::int64_t taken = kHttpMaxBodyBytes * (i + 1);
        // The server takes in the head in its own time, so the count is polled. Going one client
        // at a time makes the exact sum after each predictable.
        EXPECT_TRUE(testSupport::waitUntil([&] { return server.listener()->bodyBytesHeld() == taken; },
                                           std::chrono::seconds(20))) << i;
        // No answer yet means the connection was admitted and waits for its body; a refusal would
        // show up here.
        EXPECT_EQ(big.back()->readAnswer(1), "");
    }
    EXPECT_EQ(server.listener()->bodyBytesHeld(), kHttpServerBodyBudget);
    rawClient late(server.port());
    // With the budget full, a single byte more is already too much, even though this body arrives
    // complete.
    ASSERT_TRUE(late.send("POST /app HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"));
    const std::string refused = late.readAll(5000);
    EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(late.closed());
    // a body without a length costs nothing
    rawClient small(server.port());
    ASSERT_TRUE(small.send("GET /content HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(small.readAll(5000), kHello);
    // the budget comes back when a body goes
    big.front().reset();
    // The server notices the closed connection a little later, so allow it about 2 s. If the
    // budget never drops, the loop still ends and the request below fails the test.
    for (int attempt = 0; attempt < 200 && server.listener()->bodyBytesHeld() == kHttpServerBodyBudget; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rawClient again(server.port());
    ASSERT_TRUE(again.send("POST /app HTTP/1.0\r\nContent-Length: 1\r\n\r\nx"));
    // The application answer repeats the body it got, which proves the request was really served
    // and not just admitted.
    EXPECT_NE(again.readAll(5000).find("body=x"), std::string::npos);
}

TEST(httpAdmission, oneAddressHoldsAtMostItsShareAndIsLoggedOnceAMinute) {
    serverOptions options;
    options.connectionsPerAddress = 3;
    testServer server(options);
    // The capture has to be in place before the first connection is turned away, or its line would
    // be missed.
    testSupport::channelCapture lines(httpServerLog());
    std::vector<std::unique_ptr<rawClient> > held;
    for (int i = 0; i < 3; ++i) {
        held.emplace_back(new rawClient(server.port(), "127.0.0.2"));
        ASSERT_TRUE(held.back()->send("GET /content HTTP/1.1\r\n\r\n"));
        // Reading the answer proves that this connection was admitted before the next one comes.
        // Being HTTP/1.1 it then stays open and keeps its place.
        ASSERT_EQ(held.back()->readAnswer(), kHello);
    }
    for (int i = 0; i < 4; ++i) {
        rawClient extra(server.port(), "127.0.0.2");
        // The result is not checked, because the server may have closed the connection before the
        // request is sent.
        extra.send("GET /content HTTP/1.0\r\n\r\n");
        EXPECT_EQ(extra.readAll(5000), "") << i;
        EXPECT_TRUE(extra.closed()) << i;
    }
    rawClient other(server.port(), "127.0.0.3");
    ASSERT_TRUE(other.send("GET /content HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(other.readAll(5000), kHello);
    // a place comes free when one of them closes
    held.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 200 && !served; ++attempt) {
        // While the place is not free yet, these tries are turned away as well. They fall into the
        // same minute and so add no line of their own.
        rawClient next(server.port(), "127.0.0.2");
        next.send("GET /content HTTP/1.0\r\n\r\n");
        served = next.readAll(5000) == kHello;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(served);
    std::size_t refusalLines = 0;
    // The first of the four extra connections writes the line, hence "1 connection". Those after
    // it are only counted, for a line that would come a minute later.
    for (const auto& line : lines.lines()) {
        if (line.text.find("closed at once from 127.0.0.2") == std::string::npos) continue;
        ++refusalLines;
        EXPECT_NE(line.text.find("which held 3 already: 1 connection since the last such line"), std::string::npos) << line.text;
    }
    EXPECT_EQ(refusalLines, 1u);
}

TEST(httpAdmission, aFullPortIsLoggedOnceAMinuteWithWhatItTurnedAway) {
    testServer server;
    testSupport::channelCapture lines(httpServerLog());
    // every connection with a request under way: nobody can be closed to make room
    std::vector<std::unique_ptr<rawClient> > held;
    for (std::size_t i = 0; i < kHttpMaxConnections; ++i) {
        held.emplace_back(new rawClient(server.port()));
        // One byte of body is announced and held back, which keeps the request under way and adds
        // exactly 1 to the bytes counted.
        ASSERT_TRUE(held.back()->send("POST /app HTTP/1.1\r\nContent-Length: 1\r\n\r\n"));
    }
    // With one byte for each connection, 256 bytes held means that all 256 heads were read. Only
    // then is there no unfinished head left that could give way to the extra ones.
    ASSERT_TRUE(testSupport::waitUntil(
        [&] { return server.listener()->bodyBytesHeld() == static_cast<std::int64_t>(kHttpMaxConnections); },
        std::chrono::seconds(20)));
    ASSERT_TRUE(held.back()->readAnswer(1).empty());
    for (int i = 0; i < 3; ++i) {
        rawClient extra(server.port());
        extra.send("GET /content HTTP/1.0\r\n\r\n");
        EXPECT_EQ(extra.readAll(5000), "");
    }
    std::size_t fullLines = 0;
    // The comparison adds 1 for a matching line and 0 for any other.
    for (const auto& line : lines.lines()) fullLines += line.text.find("full (256 connections), turned away") != std::string::npos;
    EXPECT_EQ(fullLines, 1u);
}

// the head check of refuseButContent, counting the heads it saw
struct countedCheck {
    // Shared, because the check is copied into the server's options and every copy must count into
    // the same number. Atomic, because the test reads it while the server counts.
    std::shared_ptr<std::atomic<int> > heads = std::make_shared<std::atomic<int> >(0);
    httpHeadCheck check() const {
        auto seen = heads;
        return [seen](const httpServer_RequestPtr& request) {
            // Counted before the verdict is made, so a reached count says that the head was seen,
            // not that its answer is out.
            ++*seen;
            return refuseButContent(request);
        };
    }
    bool waitFor(int count) const {
        // Gives up after about 10 s, so a head that never arrives fails the test instead of
        // hanging it.
        for (int attempt = 0; attempt < 1000 && heads->load() < count; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return heads->load() >= count;
    }
};

TEST(httpAdmission, aFloodFillingThePortClosesItsOwnUnfinishedHeadsNotALoneClients) {
    testServer server;
    // the oldest connection of all, its head still on its way
    rawClient lone(server.port(), "127.0.0.1");
    // The empty line that ends the head is missing. As the oldest unfinished one, this connection
    // would be the first to go if age alone decided.
    ASSERT_TRUE(lone.send("GET /content HTTP/1.0\r\n"));
    std::vector<std::unique_ptr<rawClient> > flood;
    // Starting at 1 leaves room for the lone client: 258 flood connections and that one make 259,
    // three more than the 256 places.
    for (std::size_t i = 1; i < kHttpMaxConnections + 3; ++i) {
        flood.emplace_back(new rawClient(server.port(), "127.0.0.2"));
        ASSERT_TRUE(flood.back()->connected()) << i;
    }
    // the three past the limit took the places of the flood's three oldest
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(flood[i]->closedByServer(5000)) << i;
    EXPECT_FALSE(lone.closedByServer(200));
    // Completing the head now shows that the connection was still usable, not merely still open.
    ASSERT_TRUE(lone.send("\r\n"));
    EXPECT_EQ(lone.readAll(5000), kHello);
}

TEST(httpAdmission, aHeldAnswerGivesItsPlaceOnAFullPort) {
    const countedCheck heads;
    serverOptions options;
    options.headCheck = heads.check();
    testServer server(options);
    std::vector<std::unique_ptr<rawClient> > held;
    for (std::size_t i = 0; i < kHttpMaxConnections; ++i) {
        held.emplace_back(new rawClient(server.port(), "127.0.0.2"));
        ASSERT_TRUE(held.back()->send("GET /app?ms=30000 HTTP/1.1\r\n\r\n"));
    }
    // All heads must have been seen first, or the newcomer could take the place of a connection
    // still sending its head, and the test would not show what it is meant to.
    ASSERT_TRUE(heads.waitFor(static_cast<int>(kHttpMaxConnections)));
    // every answer held: one of them gives its place to a newcomer
    rawClient newcomer(server.port(), "127.0.0.3");
    ASSERT_TRUE(newcomer.send("GET /content HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(newcomer.readAll(5000), kHello);
    // The oldest of the held ones is the one that gave way.
    EXPECT_TRUE(held.front()->closedByServer(5000));
    // the held ones would last out the server's stop
    for (auto& client : held) client->reset();
}

TEST(httpAdmission, aHeldConnectionWhosePeerResetsGivesItsPlaceBackAtOnce) {
    const countedCheck heads;
    serverOptions options;
    options.headCheck = heads.check();
    options.connectionsPerAddress = 2;
    testServer server(options);
    std::vector<std::unique_ptr<rawClient> > held;
    for (int i = 0; i < 2; ++i) {
        held.emplace_back(new rawClient(server.port(), "127.0.0.2"));
        ASSERT_TRUE(held.back()->send("GET /app?ms=30000 HTTP/1.1\r\n\r\n"));
    }
    ASSERT_TRUE(heads.waitFor(2));
    // The arrow calls the client's own reset, which resets the connection; the client objects stay
    // in the vector.
    for (auto& client : held) client->reset();
    // long before the 30 s of the hold, the address has its places again
    const auto start = std::chrono::steady_clock::now();
    bool served = false;
    // Ten seconds, and at most one more try of 5 s, stay well below the 30 s hold, so success
    // cannot come from the hold running out.
    while (!served && millisecondsSince(start) < 10000) {
        rawClient next(server.port(), "127.0.0.2");
        next.send("GET /content HTTP/1.0\r\n\r\n");
        served = next.readAll(5000) == kHello;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served);
}

} // namespace
