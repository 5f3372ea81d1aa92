#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/loggerSlot.h"
#include "base/net/http/httpErrorAnswer.h"
#include "base/net/http/httpServerLog.h"
#include "tests/base/net/http/testHttpServer.h"
#include "tests/support/channelCapture.h"
#include "tests/support/waitUntil.h"

namespace {

using namespace httpTest;

const std::string kNotFoundPage = "<HTML><HEAD><title>Not Found</title></HEAD><BODY>Resource Not Found (Portle)</BODY></HTML>";

std::string appAnswer(const std::string& description) { return contentAnswer("text/plain", description); }

std::string appDescription(const std::string& method, const std::string& version, const std::string& params,
                           const std::string& headers, const std::string& body) {
    return "code=7\nmethod=" + method + "\npath=/app\nversion=" + version + "\nparams=" + params + "\nheaders=" + headers +
           "\nbody=" + body;
}

struct exchange {
    const char* name;
    std::string request;
    std::string answer;         // all the client receives before the close; empty: a close without an answer
    std::size_t maxHeldBytes = 0; // not 0: what the connection may have held at most
};

// a refusal before the body is read holds the head and at most one read
const std::size_t kRefusedHeadBytes = kHttpMaxHeadBytes + kHttpReceiveBytes;
// more than the limit says, sent after the head of a request that must be refused
const std::string kBodyBeyondRefusal(1024 * 1024, 'z');

void PrintTo(const exchange& c, std::ostream* out) { *out << c.name; }

class httpExchange : public ::testing::TestWithParam<exchange> {};

TEST_P(httpExchange, answersExactlyOrRefusesAndCloses) {
    const exchange& c = GetParam();
    testServer server;
    rawClient client(server.port());
    ASSERT_TRUE(client.connected());
    // a refusing server may close before the whole request is sent
    const bool sent = client.send(c.request);
    if (!c.answer.empty()) {
        ASSERT_TRUE(sent);
    }
    EXPECT_EQ(client.readAll(5000), c.answer) << c.name;
    // the close itself, not a time-out that reads as nothing either
    if (c.answer.empty()) {
        EXPECT_TRUE(client.closed()) << c.name;
    }
    if (c.maxHeldBytes) {
        EXPECT_LE(server.peakConnectionBytes(), c.maxHeldBytes) << c.name;
    }
}

const std::string kNotFoundAnswer =
    "HTTP/1.0 404 Resource Not Found\r\nContent-Type:text/html\r\nContent-Length:90\r\n\r\n" + kNotFoundPage;

// a refusal the connection answers itself, then closes
std::string refused(const std::string& status, const std::string& why) {
    return httpErrorAnswer(status, status.substr(4), why);
}
const std::string kBad = "400 Bad Request";
const std::string kTooLarge = "413 Payload Too Large";
const std::string kBodyTooLarge = "The request body is larger than 16777216 bytes";

INSTANTIATE_TEST_SUITE_P(
    table, httpExchange,
    ::testing::Values(
        exchange{"unregistered path", "GET /index.html HTTP/1.1\r\nConnection: close\r\n\r\n", kNotFoundAnswer},
        exchange{"path case matters", "GET /Content HTTP/1.0\r\n\r\n", kNotFoundAnswer},
        exchange{"no trailing slash match", "GET /content/ HTTP/1.0\r\n\r\n", kNotFoundAnswer},
        exchange{"content", "GET /content HTTP/1.0\r\n\r\n", contentAnswer("text/plain", "hello")},
        exchange{"head gets the body too", "HEAD /content HTTP/1.0\r\n\r\n", contentAnswer("text/plain", "hello")},
        exchange{"absolute uri", "GET http://host:8/content?x=1 HTTP/1.0\r\n\r\n", contentAnswer("text/plain", "hello")},
        exchange{"file", "GET /file HTTP/1.0\r\n\r\n", contentAnswer("text/plain", kFileBody)},
        exchange{"empty file", "GET /empty HTTP/1.0\r\n\r\n", kNotFoundAnswer},
        exchange{"missing file", "GET /missing HTTP/1.0\r\n\r\n", kNotFoundAnswer},
        exchange{"callback asked twice", "GET /cb HTTP/1.0\r\n\r\n", contentAnswer("text/plain", "cb")},
        exchange{"handover", "GET /handover HTTP/1.1\r\n\r\n", "HANDED code=55\n"},
        exchange{"application with query", "GET /app?x=1&y&z=%41+b HTTP/1.0\r\n\r\n",
                 appAnswer(appDescription("GET", "HTTP/1.0", "x=1&y=&z=A+b", "", ""))},
        exchange{"question mark alone", "GET /app? HTTP/1.0\r\n\r\n", appAnswer(appDescription("GET", "HTTP/1.0", "", "", ""))},
        exchange{"header names folded, values trimmed, last wins",
                 "POST /app HTTP/1.0\r\nContent-Length :  12  \r\nX-A: one\r\nx-a:two\r\n\r\nhello world!",
                 appAnswer(appDescription("POST", "HTTP/1.0", "", "content-length:12|x-a:two", "hello world!"))},
        exchange{"unknown method word", "BREW /app HTTP/1.0\r\n\r\n", appAnswer(appDescription("BREW", "HTTP/1.0", "", "", ""))},
        exchange{"chunked with extension and trailer",
                 "POST /app HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nX-T: v\r\n\r\n",
                 appAnswer(appDescription("POST", "HTTP/1.0", "", "transfer-encoding:chunked|x-t:v", "Wikipedia"))},
        // refused requests are answered, then closed even when they asked to be kept
        exchange{"two words only", "GET /app\r\n\r\n", refused(kBad, "Badly formed http request")},
        exchange{"empty uri", "GET  HTTP/1.1\r\n\r\n", refused(kBad, "Badly formed http request. Request URI empty")},
        exchange{"absolute uri without path", "GET http://host HTTP/1.1\r\n\r\n", refused(kBad, "Badly formed http request. There is no path.")},
        exchange{"absolute uri without host", "GET http:// HTTP/1.1\r\n\r\n",
                 refused(kBad, "Badly formed http request. URI has no host after protocol specifier")},
        exchange{"relative uri", "GET ?a HTTP/1.1\r\n\r\n", refused(kBad, "Badly formed http request. Absolute URI missing protocol specifier.")},
        exchange{"header without colon", "GET /content HTTP/1.1\r\nNoColon\r\n\r\n", refused(kBad, "Badly formed http request")},
        exchange{"unsupported coding", "GET /content HTTP/1.1\r\nTransfer-Encoding: <gzip>\r\n\r\n",
                 refused(kBad, "Unsupported transfer encoding (&lt;gzip&gt;)")},
        exchange{"negative length", "POST /app HTTP/1.1\r\nContent-Length: -5\r\n\r\nabc", refused(kBad, "Badly formed http request")},
        exchange{"length above the body limit", "POST /app HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n" + kBodyBeyondRefusal,
                 refused(kTooLarge, kBodyTooLarge), kRefusedHeadBytes},
        exchange{"length that overflows", "POST /app HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
                 refused(kTooLarge, kBodyTooLarge)},
        exchange{"negative chunk size", "POST /app HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabc", refused(kBad, "Badly formed http request")},
        exchange{"chunk size that overflows", "POST /app HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffffffff\r\n",
                 refused(kTooLarge, kBodyTooLarge)},
        exchange{"chunks above the body limit",
                 "POST /app HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n" + kBodyBeyondRefusal, refused(kTooLarge, kBodyTooLarge),
                 kRefusedHeadBytes}),
    [](const ::testing::TestParamInfo<exchange>& info) { return "case" + std::to_string(info.index); });

TEST(httpServer, aRequestFollowedByAHalfCloseIsStillAnswered) {
    testServer server;
    const struct {
        std::string request;
        std::string answer;
    } cases[] = {
        {"POST /app HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", appAnswer(appDescription("POST", "HTTP/1.1", "", "content-length:3", "abc"))},
        {"GET /content HTTP/1.1\r\n\r\n", contentAnswer("text/plain", "hello")},
    };
    for (const auto& c : cases) {
        rawClient client(server.port());
        client.send(c.request);
        client.shutdownWrite();
        EXPECT_EQ(client.readAll(), c.answer) << c.request;
    }
}

TEST(httpServer, buffersRequestsBeforeAHalfCloseAreAnsweredThenTheConnectionCloses) {
    testServer server;
    const std::string chunked = "POST /app HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    const std::string chunkedAnswer = appAnswer(appDescription("POST", "HTTP/1.1", "", "transfer-encoding:chunked", "abc"));
    const struct {
        const char* name;
        std::string request;
        std::string answers;
    } cases[] = {
        {"a chunked request", chunked, chunkedAnswer},
        {"a chunked request and another", chunked + "GET /content HTTP/1.1\r\n\r\n", chunkedAnswer + contentAnswer("text/plain", "hello")},
        {"a chunked request whose end comes with the close", "POST /app HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rawClient client(server.port());
        ASSERT_TRUE(client.send(c.request));
        client.shutdownWrite();
        EXPECT_EQ(client.readAll(5000), c.answers);
        EXPECT_TRUE(client.closed());
    }
}

TEST(httpServer, aCallbackThatIsNeverReadyNeitherStopsTheOthersNorTheRunner) {
    serverOptions options;
    options.shutdownTimeoutUs = 400000;
    testServer server(options);
    server.stopApplication(); // no application path is asked for
    rawClient waiting(server.port());
    ASSERT_TRUE(waiting.send("GET /notready HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(testSupport::waitUntil([&]() { return server.notReadyCalls() > 0; }, std::chrono::seconds(10)));

    for (int i = 0; i < 3; ++i) {
        rawClient other(server.port());
        ASSERT_TRUE(other.send("GET /content HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(other.readAll(5000), contentAnswer("text/plain", "hello")) << i;
    }
    // asked again a few times a pass, not in a spin
    const long before = server.notReadyCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LE(server.notReadyCalls() - before, 40 * static_cast<long>(kHttpCallbackRepeatsPerPass));

    // the stop is seen although the page is still not ready
    const auto start = std::chrono::steady_clock::now();
    server.destroyRunner();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(waiting.readAll(5000), "");
    EXPECT_TRUE(waiting.closed());
}

TEST(httpServer, aCallbackThatBecomesReadyIsAnswered) {
    testServer server;
    rawClient waiting(server.port());
    ASSERT_TRUE(waiting.send("GET /notready HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(testSupport::waitUntil([&]() { return server.notReadyCalls() > kHttpCallbackRepeatsPerPass; }, std::chrono::seconds(10)));
    server.makeReady();
    EXPECT_EQ(waiting.readAll(5000), contentAnswer("text/plain", "ready"));
}

TEST(httpServer, notFoundDefaultOfKindZeroAnswers404) {
    testServer server;
    server.listener()->setDefault(httpServer_PathHandler());
    rawClient client(server.port());
    client.send("GET /nowhere HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.readAll(), kNotFoundAnswer);
}

TEST(httpServer, addressFiltersDecideWhoIsServed) {
    struct {
        std::vector<std::string> white;
        std::vector<std::string> black;
        bool served;
    } cases[] = {
        {{}, {}, true},
        {{}, {"10.*.*.*"}, true},
        {{}, {"127.*.*.*"}, false},
        {{"127.0.*.*"}, {"127.*.*.*"}, true},
        {{"127.0.0.1"}, {"*.*.*.*"}, true},
        {{"127.00.0.1"}, {"*.*.*.*"}, false},
        // a broken pattern makes every accept fail; the accepted socket is closed
        {{"127.0.0"}, {}, false},
    };
    for (const auto& c : cases) {
        serverOptions options;
        options.whiteList = c.white;
        options.blackList = c.black;
        testServer server(options);
        for (int attempt = 0; attempt < 2; ++attempt) {
            rawClient client(server.port());
            client.send("GET /content HTTP/1.0\r\n\r\n");
            EXPECT_EQ(client.readAll() == contentAnswer("text/plain", "hello"), c.served)
                << (c.white.empty() ? "" : c.white[0]) << " / " << (c.black.empty() ? "" : c.black[0]);
        }
    }
}

TEST(httpServer, aStalledClientIsClosedButAnAnswerMayTakeLonger) {
    serverOptions options;
    options.idleTimeoutMs = 300;
    options.answerDelayMs = 700;
    testServer server(options);

    rawClient stalled(server.port());
    const auto start = std::chrono::steady_clock::now();
    stalled.send("GET /content HTTP/1.1\r\nHost:");
    EXPECT_TRUE(stalled.closedByServer(20000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // waiting for the application is not idleness
    rawClient patient(server.port());
    patient.send("GET /app HTTP/1.1\r\n\r\n");
    EXPECT_EQ(patient.readAnswer(20000), appAnswer(appDescription("GET", "HTTP/1.1", "", "", "")));
    // and once answered, an idle keep-alive connection is closed as well
    EXPECT_TRUE(patient.closedByServer(20000));
}

void raiseDescriptorLimit(rlim_t wanted) {
    rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int openDescriptors() {
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return -1;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(folder);
    return count - 1; // the directory's own descriptor
}

TEST(httpServer, servesDescriptorsAboveTheSelectLimit) {
    raiseDescriptorLimit(4096);
    std::vector<int> fillers;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0 && fd < 1100; fd = ::open("/dev/null", O_RDONLY)) fillers.push_back(fd);
    if (fillers.empty() || fillers.back() < 1099) {
        for (int fd : fillers) ::close(fd);
        GTEST_SKIP() << "cannot open enough descriptors";
    }
    {
        testServer server;
        rawClient client(server.port());
        client.send("GET /app?high=1 HTTP/1.0\r\n\r\n");
        EXPECT_EQ(client.readAll(), appAnswer(appDescription("GET", "HTTP/1.0", "high=1", "", "")));
    }
    for (int fd : fillers) ::close(fd);
}

// the lowest descriptor number not in use
int lowestFreeDescriptor() {
    int fd = 0;
    while (::fcntl(fd, F_GETFD) != -1) ++fd;
    return fd;
}

// the next request the application would get; null when none came in time
httpServer_RequestPtr nextRequest(testServer& server) {
    httpServer_RequestPtr request;
    testSupport::waitUntil([&]() { return static_cast<bool>(request = server.listener()->popRequest()); }, std::chrono::seconds(20));
    return request;
}

TEST(httpServer, runningOutOfDescriptorsDelaysAcceptingButLosesNoClient) {
    testSupport::channelCapture log(httpServerLog());
    testServer server;
    server.stopApplication(); // the test answers the application's requests itself
    const std::string shortage = "[HTTPSERVER] Could not accept a connection on ";

    // The descriptors run out only while the server is at rest. A connection it is still
    // dropping would hand back descriptors inside the window (and a sanitizer's first look
    // at a piece of code, the first delete of a connection say, needs a descriptor itself).
    {
        // every path the window runs has run once before it
        rawClient warm(server.port());
        warm.send("GET /app HTTP/1.0\r\n\r\n");
        httpServer_RequestPtr request = nextRequest(server);
        ASSERT_TRUE(request);
        request->setResponse("warm", "text/plain");
        ASSERT_EQ(warm.readAll(), contentAnswer("text/plain", "warm"));
        httpServerLog().debug("[TEST] descriptors run short next");
    }
    // Accepted only after the listener dropped the warm connection; then it waits for its
    // answer and touches no descriptor.
    rawClient resting(server.port());
    resting.send("GET /app HTTP/1.1\r\n\r\n");
    httpServer_RequestPtr held = nextRequest(server);
    ASSERT_TRUE(held);
    ASSERT_EQ(log.countPrefix(shortage), 0);
    socketOps::tSOCKET client = socketOps::createTCPSocketTHROW();

    rlimit saved;
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // queued in the listening socket while the server cannot take it
    const int connected = socketOps::connect(client, "127.0.0.1", server.port());
    const std::string request = "GET /content HTTP/1.0\r\n\r\n";
    const ssize_t sent = ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
    const bool refused = connected == 0 && testSupport::waitUntil([&]() { return log.countPrefix(shortage) > 0; }, std::chrono::seconds(20));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0);
    ASSERT_EQ(sent, static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(refused);

    // the connections it had were served on meanwhile
    held->setResponse("held", "text/plain");
    EXPECT_EQ(resting.readAnswer(20000), contentAnswer("text/plain", "held"));
    // the listening socket was kept, so the queued client is served once descriptors are back
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) break;
        ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    socketOps::closeSocket(client);
    EXPECT_EQ(answer, contentAnswer("text/plain", "hello"));
}

// every connection of a full server, each past the same point of its request: answered, or (with
// a body to come) its head taken, which the body bytes the server holds for it tell
std::vector<std::unique_ptr<rawClient> > fill(testServer& server, const std::string& request, std::int64_t bodyLength) {
    std::vector<std::unique_ptr<rawClient> > held;
    for (std::size_t i = 0; i < kHttpMaxConnections; ++i) {
        held.emplace_back(new rawClient(server.port()));
        EXPECT_TRUE(held.back()->connected());
        held.back()->send(request);
        if (bodyLength == 0) {
            EXPECT_EQ(held.back()->readAnswer(), contentAnswer("text/plain", "hello")) << i;
            continue;
        }
        const std::int64_t taken = bodyLength * static_cast<std::int64_t>(i + 1);
        EXPECT_TRUE(testSupport::waitUntil([&] { return server.listener()->bodyBytesHeld() == taken; },
                                           std::chrono::seconds(20))) << i;
        EXPECT_EQ(held.back()->readAnswer(1), "") << i;
    }
    return held;
}

TEST(httpServer, aFullServerClosesTheOldestConnectionWithoutAHeadForANewClient) {
    raiseDescriptorLimit(4096);
    testServer server;
    // each waits for its next request: none has a head under way
    auto held = fill(server, "GET /content HTTP/1.1\r\n\r\n", 0);
    rawClient extra(server.port());
    extra.send("GET /content HTTP/1.0\r\n\r\n");
    EXPECT_EQ(extra.readAll(), contentAnswer("text/plain", "hello"));
    EXPECT_TRUE(held[0]->closedByServer(5000));
    // the others are kept
    held[1]->send("GET /content HTTP/1.0\r\n\r\n");
    EXPECT_EQ(held[1]->readAll(), contentAnswer("text/plain", "hello"));
}

TEST(httpServer, aFullServerOfRequestsUnderWayTurnsNewClientsAway) {
    raiseDescriptorLimit(4096);
    testServer server;
    // heads complete, bodies to come
    auto held = fill(server, "POST /app HTTP/1.1\r\nContent-Length: 4\r\n\r\n", 4);
    rawClient extra(server.port());
    extra.send("GET /content HTTP/1.1\r\n\r\n");
    EXPECT_EQ(extra.readAll(), "");
    EXPECT_TRUE(extra.closed());
    // each of them is still served
    held[0]->send("body");
    EXPECT_NE(held[0]->readAnswer().find("body=body"), std::string::npos);

    // room again once one leaves
    held.pop_back();
    bool servedAgain = false;
    for (int attempt = 0; attempt < 200 && !servedAgain; ++attempt) {
        rawClient next(server.port());
        next.send("GET /content HTTP/1.0\r\n\r\n");
        servedAgain = next.readAll() == contentAnswer("text/plain", "hello");
        if (!servedAgain) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(servedAgain);
}

TEST(httpServer, soakOfConcurrentClientsLeaksNoDescriptor) {
    testServer server;
    // Counted before any client: what the idle server holds. After a client has gone the
    // server lets go of its descriptors only on a later pass, so no count taken between
    // clients is a sure base.
    const int before = openDescriptors();
    const int clients = 20;
    const int perClient = 50;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c]() {
            std::unique_ptr<rawClient> client;
            for (int i = 0; i < perClient; ++i) {
                const int mode = (c + i) % 4;
                if (!client || mode == 0) client.reset(new rawClient(server.port()));
                const std::string query = "c=" + std::to_string(c) + "&i=" + std::to_string(i);
                std::string expected;
                if (mode == 3) {
                    client->send("GET /content HTTP/1.1\r\n\r\n");
                    expected = contentAnswer("text/plain", "hello");
                } else if (mode == 2) {
                    client->send("GET /cb HTTP/1.1\r\n\r\n");
                    expected = contentAnswer("text/plain", "cb");
                } else {
                    client->send("POST /app?" + query + " HTTP/1.1\r\nContent-Length: 2\r\n\r\nok");
                    expected = appAnswer(appDescription("POST", "HTTP/1.1", query, "content-length:2", "ok"));
                }
                if (client->readAnswer() == expected) ++good;
                if (mode == 1) client.reset();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), clients * perClient);

    // the server notices the last closes on its next passes
    int after = openDescriptors();
    for (int wait = 0; wait < 1000 && after != before; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = openDescriptors();
    }
    EXPECT_EQ(after, before);
}

TEST(httpServer, shutdownWaitsForAnUnfinishedRequestOnlyUpToItsLimit) {
    serverOptions options;
    options.shutdownTimeoutUs = 400000;
    testServer server(options);
    server.stopApplication(); // nobody answers now

    rawClient idle(server.port());
    idle.send("GET /content HTTP/1.1\r\n\r\n");
    ASSERT_EQ(idle.readAnswer(), contentAnswer("text/plain", "hello"));
    rawClient waiting(server.port());
    waiting.send("GET /app HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto start = std::chrono::steady_clock::now();
    server.destroyRunner();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_TRUE(waiting.closedByServer());
}

} // namespace
