/*
 * Drives a real server over loopback sockets and checks the raw bytes it answers: credentials,
 * refusal pages, the policy file, the level stream, body limits, the slowing of wrong logins and
 * the connection limit per address. Each test first builds a station, which installs configuration
 * and managers, and then the server; in all but the password-warning test a worker thread empties
 * the request queue in place of the main thread. Requests go through curl where ordinary HTTP will
 * do, and through a raw socket where exact bytes, the source address or the moment of closing
 * matter. The station is declared first, so it outlives the server that uses its settings.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin/api/apiLog.h"
#include "admin/api/apiRequests.h"
#include "admin/api/apiServer.h"
#include "admin/vu/vuMeter.h"
#include "base/threads/waitForObjects.h"
#include "tests/admin/api/apiTestStation.h"
#include "config/buildDefaults.h"
#include "tests/support/channelCapture.h"
#include "tests/support/loopbackClient.h"
#include "tests/support/shell.h"

namespace {

using testSupport::quoted;
using testSupport::runShell;

// "admin:s3cret"
const std::string goodAuth = "Authorization: Basic YWRtaW46czNjcmV0";

// the main thread's part, played by the test: every queued request is checked, /api dispatched,
// the other action paths answered with the OK page
// guessing is slowed only past many failures, unless the test says otherwise
loginThrottle::limits patientThrottle() {
    // Only freeFailures changes, the delays keep their defaults. The credentials test alone sends
    // 14 refused requests from one address; with the default allowance, which the guessing test
    // sees used up after five failures, some of them could be held back.
    loginThrottle::limits limits;
    limits.freeFailures = 1000;
    return limits;
}

// Owns a server on a loopback port and the thread that consumes its requests. The lifetimes hang
// on member order and on the join in the destructor: drain must never run before server is built
// or after it is destroyed.
class adminServerUnderTest {
public:
    // Port 0 lets the system choose a free port, so test runs do not collide; url and the tests
    // read the real one back from server.port().
    explicit adminServerUnderTest(const loginThrottle::limits& throttle = patientThrottle())
        : server(0, "127.0.0.1", throttle), m_worker([this] { drain(); }) {}
    // The flag has to be set before the join, or drain would never leave its loop. Joining here,
    // in the body, ends the thread before any member is destroyed.
    ~adminServerUnderTest() {
        m_done = true;
        m_worker.join();
    }

    // The path must begin with a slash, since nothing is put between the port and it.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server.port()) + path; }

    // Public because tests also need the port and the listener's figures, not just the URL.
    apiServer server;

private:
    // Waits in slices of 20 ms, so that the stop flag is noticed even when no request comes. After
    // a wake-up the inner loop takes everything queued, so several requests behind one signal are
    // all handled.
    void drain() {
        while (!m_done) {
            if (waitForObject(server.requestEvent(), 20) != 1) continue;
                        while (!server.listener().requestQueueEmpty()) {
                httpServer_RequestPtr request = server.listener().popRequest();
                // A request that fails the check gets nothing more from this loop; going on would
                // put the OK page on a request that was refused.
                if (!apiCheckAuth(request)) continue;
                // Any other path that passes the check gets a fixed page, so a test can tell "let
                // through" from "refused" without the action behind the path being carried out.
                if (request->code == apiPathApi)
                    apiDispatch(request, apiContext());
                else
                    request->setResponse("<html><body>OK</body></html>", "text/html");
            }
        }
    }
    // Atomic because the test's thread writes it while the worker polls it.
    std::atomic<bool> m_done{false};
    // Declared last on purpose: the thread enters drain as soon as it is constructed, and server
    // and m_done must both exist by then.
    std::thread m_worker;
};

// curl's whole answer, head included
std::string curlAnswer(const std::string& arguments) {
    // The arguments are pasted into a shell command, so callers quote whatever may hold special
    // characters. The limit of 10 seconds for curl lies below the 20 given to runShell, so curl
    // gives up first and what it has printed is still returned.
    return runShell("curl -s -i --max-time 10 " + arguments, 20).output;
}

// The default for source comes with the definition further down, so a call placed before that has
// to name its address.
std::string rawExchange(int port, const std::string& request, int limitMs, const char* source);

// Answers are compared as a whole, so a missing header, a malformed one and a wrong password must
// be indistinguishable to the client, on an action path and on a VU path alike.
TEST(apiServer, credentialsAreRequiredOnEveryPath) {
    apiFixture::station station;
    adminServerUnderTest admin;
    const std::string unauthorized = apiUnauthorizedAnswer();
    // The expected answer comes from the code under test, so its opening is pinned to literal
    // bytes once; without this the comparisons below could all agree on a wrong answer.
    EXPECT_EQ(unauthorized.find("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"vandrel\"\r\n"), 0u);
    for (const std::string header : {"", "Authorization: Basic X", "Authorization: Foo X", "Authorization: X",
                                     "Authorization: Basic YWRtaW46d3Jvbmc="}) {
        // The empty string stands for sending no Authorization header at all, so -H is left out
        // then.
        const std::string arguments = (header.empty() ? std::string() : "-H " + quoted(header) + " ");
        EXPECT_EQ(curlAnswer(arguments + quoted(admin.url("/quit"))), unauthorized) << header;
        EXPECT_EQ(curlAnswer(arguments + quoted(admin.url("/vu.bin"))), unauthorized) << header << " on a VU path";
    }
    // Searching for the blank line together with the page ties the page to the start of the body.
    EXPECT_NE(curlAnswer("-H " + quoted(goodAuth) + " " + quoted(admin.url("/nextsong"))).find("\r\n\r\n<html><body>OK</body></html>"),
              std::string::npos);
    // the right credential in any other scheme, or bare, is refused
    for (const std::string header : {"Authorization: Foo YWRtaW46czNjcmV0", "Authorization: Bearer YWRtaW46czNjcmV0",
                                     "Authorization: Digest YWRtaW46czNjcmV0", "Authorization: YWRtaW46czNjcmV0"})
        EXPECT_EQ(curlAnswer("-H " + quoted(header) + " " + quoted(admin.url("/nextsong"))), unauthorized) << header;
}

TEST(apiServer, anEmptyPasswordLocksEverything) {
    // The extra lines follow the station's own adminpassword line in the file, and the later,
    // empty value is the one that counts. User and password sent below then equal the configured
    // pair exactly and must still be refused.
    apiFixture::station station("adminpassword=\nadminuser=\n");
    adminServerUnderTest admin;
    // ":" in Base64
    EXPECT_EQ(curlAnswer("-H 'Authorization: Basic Og==' " + quoted(admin.url("/quit"))), apiUnauthorizedAnswer());
    EXPECT_EQ(curlAnswer(quoted(admin.url("/api"))), apiUnauthorizedAnswer());
}

TEST(apiServer, refusedFormsGetTheirOwnEscapedPages) {
    apiFixture::station station;
    adminServerUnderTest admin;
    const std::string auth = "-H " + quoted(goodAuth) + " ";
    const std::string typeA = curlAnswer(auth + "-H 'Content-Type: text/<b>a&b' --data 'op=test&seq=1' " + quoted(admin.url("/api")));
    EXPECT_EQ(typeA.find("HTTP/1.1 415 Unsupported Media Type\r\n"), 0u) << typeA;
    EXPECT_NE(typeA.find("<body>Bad Content Type<p>text/&lt;b&gt;a&amp;b</body></html>"), std::string::npos) << typeA;
    // A second request with another type shows that the page names the type of its own request and
    // not the one refused before.
    const std::string typeB = curlAnswer(auth + "-H 'Content-Type: text/plain' --data 'op=test&seq=1' " + quoted(admin.url("/api")));
    EXPECT_NE(typeB.find("<p>text/plain</body>"), std::string::npos) << typeB;

    // In a=<b=c a second = turns up after the value has begun, which the form reader refuses. The
    // page quotes the whole pair, with < as an entity.
    const std::string bad = curlAnswer(auth + "--data 'op=test&a=<b=c' " + quoted(admin.url("/api")));
    EXPECT_EQ(bad.find("HTTP/1.1 400 Bad Request\r\n"), 0u) << bad;
    EXPECT_NE(bad.find("badly formed POST data (a=&lt;b=c)"), std::string::npos) << bad;

    const std::string good = curlAnswer(auth + "--data 'op=test&seq=5' " + quoted(admin.url("/api")));
    EXPECT_NE(good.find("Content-Type:text/xml"), std::string::npos) << good;
    EXPECT_NE(good.find("<response seq=\"5\">"), std::string::npos) << good;
}

TEST(apiServer, thePolicyFileIsServedWithoutCredentials) {
    apiFixture::station station;
    const std::string policy = "<?xml version=\"1.0\"?>\n<cross-domain-policy/>\n";
    // Set before the server is built, so that the setting is in force from its start.
    gOptions.setOptions({{"flashpolicyfile", station.folder.write("policy.xml", policy)}});
    adminServerUnderTest admin;
    const std::string answer = curlAnswer(quoted(admin.url("/crossdomain.xml")));
    EXPECT_NE(answer.find("Content-Type:text/xml"), std::string::npos) << answer;
    // The 4 skips the CR LF CR LF that ends the head; everything after it must equal the file byte
    // for byte.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), policy);
}

TEST(apiServer, aPolicyFileThatIsNoSmallRegularFileIsNotServed) {
    apiFixture::station station;
    const std::string big = station.folder.write("big.xml", std::string(apiServer::maxPolicyFileBytes + 1, 'x'));
    // Three ways to be refused: a file one byte over the limit, a directory, and a path where
    // nothing exists.
    for (const std::string& file : {big, station.folder.path(), station.folder.file("none.xml")}) {
        gOptions.setOptions({{"flashpolicyfile", file}});
        adminServerUnderTest admin;
        EXPECT_EQ(curlAnswer(quoted(admin.url("/crossdomain.xml"))).find("HTTP/1.0 404"), 0u) << file;
    }
}


// what arrives within the limit, until the server closes
std::string receiveAll(int socket, int limitMs) {
    std::string received;
    // One deadline covers the whole exchange. A limit for each read would never end on the level
    // stream, where new data keeps coming.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // The wait shrinks as time passes: with a limit of 400 ms and 150 used, poll gets 250.
        // Less than one millisecond left is cut to 0 and ends the loop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{socket, POLLIN, 0};
        // left has to be tested before the call, since poll takes a negative timeout to mean no
        // limit at all.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char chunk[4096];
        const ssize_t got = ::read(socket, chunk, sizeof chunk);
        // 0 means the server has closed, a negative value an error such as a reset; either way,
        // what came before is kept and returned.
        if (got <= 0) break;
        received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
}

// a raw client: the request, then what arrives within the limit
std::string rawExchange(int port, const std::string& request, int limitMs, const char* source = "127.0.0.1") {
    // The result is empty when connecting or sending fails, but also when the server closes
    // without a word or stays silent. Tests that must tell these cases apart open the socket
    // themselves.
    const int socket = testSupport::loopbackClient(port, source);
    std::string received;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; the SIGPIPE would
    // otherwise end the whole test program. A short send counts as failure, so the answer to a
    // truncated request is never taken for a real one.
    if (socket >= 0 && ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        received = receiveAll(socket, limitMs);
    if (socket >= 0) ::close(socket);
    return received;
}

TEST(apiServer, aVuPathClosesItsSocketAfterThe401) {
    apiFixture::station station;
    adminServerUnderTest admin;
    for (const char* path : {"/vu.bin", "/vumeterleft", "/vumeterright"}) {
        const auto before = std::chrono::steady_clock::now();
        const std::string received = rawExchange(admin.server.port(), std::string("GET ") + path + " HTTP/1.1\r\n\r\n", 5000, "127.0.0.1");
        EXPECT_EQ(received, apiUnauthorizedAnswer()) << path;
        // rawExchange returns when the server closes or after 5 seconds, so less than 4 proves a
        // close. On a socket left open the answer would be right, but only after the full 5.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4)) << path << " was left open";
    }
}

TEST(apiServer, warnsOncePerStartAboutAnEmptyOrBuiltInPassword) {
    struct row {
        std::string config;
        std::string warning; // empty: none
    };
    // The first two rows replace the station's password, as their lines come later in the file.
    // The third adds nothing and leaves the station's own password in force, which calls for no
    // warning.
    const std::vector<row> rows = {
        {"adminpassword=\n", "stays locked until a password is set"},
        {"adminpassword=" VANDREL_DEFAULT_ADMIN_PASSWORD "\n", "still the built-in default"},
        {"", ""},
    };
    for (const auto& r : rows) {
        apiFixture::station station(r.config);
        // The capture has to begin before the server is built, because the warning belongs to its
        // start.
        testSupport::channelCapture lines(apiLog());
        {
            apiServer server(0, "127.0.0.1");
            // served once, so that its end does not wait for the framework's shutdown limit
            rawExchange(server.port(), "GET /crossdomain.xml HTTP/1.0\r\n\r\n", 2000, "127.0.0.1");
        }
        // The server is gone by now, so lines it wrote while stopping are counted too.
        std::size_t warnings = 0;
        // Every line of type W counts, not just the expected text, so an additional or unrelated
        // warning fails the row as well.
        for (const auto& line : lines.lines()) warnings += line.type == 'W' ? 1 : 0;
        EXPECT_EQ(warnings, r.warning.empty() ? 0u : 1u) << r.config;
        if (!r.warning.empty()) {
            EXPECT_TRUE(lines.waitFor(r.warning, 0)) << r.config;
        }
    }
}

TEST(apiServer, theLevelStreamIsHandedOverAfterTheCheck) {
    apiFixture::station station;
    adminServerUnderTest admin;
    vuEnable();
    vuPublishLevels(1, 1);
    // 40 levels at 10 ms apart last about as long as the client's 400 ms of reading, so there is
    // something new to send during the whole stream.
    std::thread publisher([] {
        for (int i = 0; i < 40; ++i) {
            vuPublishLevels(50, -1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const std::string received =
        rawExchange(admin.server.port(), "GET /vu.bin?period=20 HTTP/1.1\r\n" + goodAuth + "\r\n\r\n", 400, "127.0.0.1");
    // Joined before vuShutdown, so that no level is published after the meter has been shut down.
    publisher.join();
    vuShutdown();
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: misc/vq-vu\r\n\r\n";
    ASSERT_EQ(received.compare(0, header.size(), header), 0) << received;
    // A level of 50 is hex 32, so a mono record reads A5 32. Two of them in a row show a run of
    // records and not a chance match; the search starts behind the head.
    EXPECT_NE(received.find(std::string("\xA5\x32\xA5\x32", 4), header.size()), std::string::npos) << "mono records";
}

// status line of an answer
std::string statusOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Requests are written out byte by byte, since curl would add lengths and types of its own. The
// first three rows also fix the order of the checks: an unknown path is 404 with or without
// credentials, a known one with a wrong password is 401.
TEST(apiServer, everyRefusalIsAnsweredWithItsStatusAndPage) {
    apiFixture::station station;
    adminServerUnderTest admin;
    const int port = admin.server.port();
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct row {
        std::string request;
        std::string status;
        std::string piece; // of the answer
    } rows[] = {
        {"GET /nothing HTTP/1.1\r\n" + goodAuth + "\r\n\r\n", "HTTP/1.0 404 Resource Not Found",
         "\r\n\r\n<HTML><HEAD><title>Not Found</title></HEAD><BODY>Resource Not Found (Portle)</BODY></HTML>"},
        {"GET /nothing HTTP/1.1\r\n\r\n", "HTTP/1.0 404 Resource Not Found", "Resource Not Found"},
        {"GET /quit HTTP/1.1\r\nAuthorization: Basic YWRtaW46d3Jvbmc=\r\n\r\n", "HTTP/1.1 401 Unauthorized",
         "WWW-Authenticate: Basic realm=\"vandrel\"\r\n"},
        {"POST /api HTTP/1.1\r\n" + goodAuth + "\r\n" + form + "Connection: close\r\nContent-Length: 13\r\n\r\nop=nope&seq=1", "HTTP/1.1 400 Bad Request",
         "<body>Bad Request<p>Missing or unknown op parameter (nope)</body>"},
        {"POST /api HTTP/1.1\r\n" + goodAuth + "\r\n" + form + "Content-Length: 1048577\r\n\r\n", "HTTP/1.1 413 Payload Too Large",
         "larger than 1048576 bytes"},
        {"GET /quit HTTP/1.1\r\n" + goodAuth + "\r\nTransfer-Encoding: zip\r\n\r\n", "HTTP/1.1 400 Bad Request",
         "Unsupported transfer encoding (zip)"},
    };
    for (const auto& r : rows) {
        // The row announcing 1048577 bytes is one over the limit and sends no body, so its 413 has
        // to come from the head alone.
        const std::string answer = rawExchange(port, r.request, 5000, "127.0.0.1");
        EXPECT_EQ(statusOf(answer), r.status) << r.request;
        EXPECT_NE(answer.find(r.piece), std::string::npos) << answer;
    }
    // a body of the largest size is read
    const std::string fields = "op=test&seq=7&pad=";
    // Padded to exactly the limit: the fields take 18 characters, so with 1048576 bytes allowed
    // 1048558 are filled with p. One more would be refused as in the row above.
    const std::string body = fields + std::string(static_cast<std::size_t>(apiServer::maxBodyBytes) - fields.size(), 'p');
    // Connection: close asks the server to close after answering, so the read ends there and does
    // not wait out its 20 seconds.
    const std::string answer = rawExchange(port, "POST /api HTTP/1.1\r\n" + goodAuth + "\r\n" + form + "Content-Length: " +
                                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                                           20000, "127.0.0.1");
    EXPECT_EQ(statusOf(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("<response seq=\"7\">"), std::string::npos);
}

TEST(apiServer, anUnauthenticatedBodyIsRefusedBeforeItIsSent) {
    apiFixture::station station;
    adminServerUnderTest admin;
    for (const char* path : {"/api", "/vu.bin", "/nowhere"}) {
        const int client = testSupport::loopbackClient(admin.server.port(), "127.0.0.1");
        ASSERT_GE(client, 0);
        // the head announces a body at the limit; none of it comes before the answer
        const std::string head = std::string("POST ") + path + " HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n";
        ASSERT_EQ(::send(client, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        const std::string answer = receiveAll(client, 5000);
        ::close(client);
        // Which refusal comes depends on the path even without credentials: an unknown one is not
        // found, the others ask for a login.
        EXPECT_EQ(answer, std::string(path) == "/nowhere" ? httpNotFoundAnswer() : apiUnauthorizedAnswer()) << path;
    }
    // the answers came without a body being held
    EXPECT_LE(admin.server.listener().peakConnectionBytes(), kHttpMaxHeadBytes + kHttpReceiveBytes);
}

TEST(apiServer, guessingFromOneAddressIsSlowedLoggedOnceAndForgottenAfterASuccess) {
    apiFixture::station station;
    loginThrottle::limits throttle;
    // freeFailures keeps its default, and the loop of five below relies on that. The delays are
    // short enough for a test, yet long enough to stand out from an answer given at once.
    throttle.firstDelay = std::chrono::milliseconds(300);
    throttle.longestDelay = std::chrono::milliseconds(600);
    adminServerUnderTest admin(throttle);
    testSupport::channelCapture lines(apiLog());
    const int port = admin.server.port();
    const std::string wrong = "GET /nextsong HTTP/1.1\r\nAuthorization: Basic YWRtaW46d3Jvbmc=\r\n\r\n"; // admin:wrong
    // HTTP/1.0 keeps no connection open by default, so the good answer ends with a close. On a
    // connection left open, timed would measure its own limit of 10 seconds.
    const std::string right = "GET /nextsong HTTP/1.0\r\n" + goodAuth + "\r\n\r\n";
    // Measures from connecting until the server closes, in milliseconds. The answer leaves through
    // the reference, so one call gives both to check.
    auto timed = [port](const std::string& request, const char* source, std::string& answer) {
        const auto start = std::chrono::steady_clock::now();
        answer = rawExchange(port, request, 10000, source);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    std::string answer;
    for (int i = 0; i < 5; ++i) {
        // Another loopback address plays a second client; the throttle counts by address, so
        // failures here leave the first one untouched.
        timed(wrong, "127.0.0.2", answer);
        EXPECT_EQ(answer, apiUnauthorizedAnswer()) << i;
    }
    // past the free failures: held, the wait doubling up to its longest
    for (long least : {300L, 600L, 600L}) {
        // The sixth failure waits 300 ms and the seventh 600; the eighth would double to 1200 and
        // is cut to longestDelay, 600.
        EXPECT_GE(timed(wrong, "127.0.0.2", answer), least);
        EXPECT_EQ(answer, apiUnauthorizedAnswer());
    }
    // meanwhile the runner serves another address at once, while a held answer waits
    std::string heldAnswer;
    std::thread held([&] { timed(wrong, "127.0.0.2", heldAnswer); });
    // Long enough for the held request to reach the server, and short against its 600 ms wait, so
    // the next request really overlaps it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(timed(right, "127.0.0.1", answer), 300);
    EXPECT_NE(answer.find("<html><body>OK</body></html>"), std::string::npos);
    // heldAnswer is written by the thread through a reference and may be read only after the join.
    held.join();
    EXPECT_EQ(heldAnswer, apiUnauthorizedAnswer());
    // the right password from the guessing address waits too, then ends the throttle
    EXPECT_GE(timed(right, "127.0.0.2", answer), 600);
    EXPECT_NE(answer.find("<html><body>OK</body></html>"), std::string::npos);
    // Less than the first delay of 300 ms means that this failure is free again: the success has
    // cleared the address's count.
    EXPECT_LT(timed(wrong, "127.0.0.2", answer), 300);

    // one line for the address within the minute, with the user and never the password
    std::size_t failureLines = 0;
    for (const auto& line : lines.lines()) {
        if (line.text.find("Login failed") == std::string::npos) continue;
        ++failureLines;
        EXPECT_NE(line.text.find("from 127.0.0.2 as user \"admin\""), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("wrong"), std::string::npos) << line.text;
    }
    // Ten wrong logins came from this address, five free, three held, one in the thread and one
    // after the success, and they share a single line.
    EXPECT_EQ(failureLines, 1u);
}

TEST(apiServer, oneAddressHoldsAtMostEightConnections) {
    apiFixture::station station;
    adminServerUnderTest admin;
    const int port = admin.server.port();
    std::vector<int> held;
    for (std::size_t i = 0; i < apiServer::connectionsPerAddress; ++i) {
        // The nine bytes sent on each socket are an unfinished request line, so the server goes on
        // waiting for the rest and the place stays taken.
        held.push_back(testSupport::loopbackClient(port, "127.0.0.2"));
        ASSERT_GE(held.back(), 0);
        ::send(held.back(), "GET /quit", 9, MSG_NOSIGNAL);
    }
    // the ninth is closed at once, without an answer
    const int ninth = testSupport::loopbackClient(port, "127.0.0.2");
    ASSERT_GE(ninth, 0);
    const auto start = std::chrono::steady_clock::now();
    // An empty result could also mean silence until the limit of 8 seconds; only the time check
    // below it shows that the server closed.
    EXPECT_EQ(receiveAll(ninth, 8000), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "not closed at once";
    ::close(ninth);
    // another address is served
    EXPECT_EQ(statusOf(rawExchange(port, "GET /nothing HTTP/1.0\r\n\r\n", 5000, "127.0.0.1")), "HTTP/1.0 404 Resource Not Found");
    // a place comes free when one closes
    ::close(held.back());
    // Taken off the list so that the loop at the end does not close the same descriptor number
    // twice; by then it could belong to another socket.
    held.pop_back();
    bool served = false;
    // The server learns of the close with some delay, so the test retries, pausing 20 ms each
    // time. A try that is still refused yields an empty status, which does not match.
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        served = statusOf(rawExchange(port, "GET /nothing HTTP/1.0\r\n\r\n", 2000, "127.0.0.2")) == "HTTP/1.0 404 Resource Not Found";
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served);
    for (int socket : held) ::close(socket);
}

} // namespace
