// Portle on a loopback port, driven by curl and by raw sockets.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/net/portle/portleAnswer.h"
#include "base/net/portle/portlePages.h"
#include "base/net/portle/portleServer.h"
#include "tests/base/net/portle/portleTestSupport.h"
#include "tests/support/tempFolder.h"
#include "tests/support/timeZone.h"

using testSupport::tempFolder;

namespace {

// what a callback page saw, read by the test after the answer came
struct callbackLog {
    // Guards the fields below, because the callback runs while the test's own thread is in the
    // middle of a request or already reading the log.
    std::mutex lock;
    std::vector<std::string> queries;
    int result = 1;
    std::uint64_t claimedLength = 0; // 0: the length of the text written
    // 13 characters, which is the Content-Length the method table expects from /admin.cgi.
    std::string text = "title updated";

    // Returns a copy made under the lock, so the caller can go through it while further callbacks
    // append.
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> hold(lock);
        return queries;
    }
};

// On entry *length is the room in buffer, on return it is the length of the body. The context is
// the callbackLog that start() registered with the page. Setting claimedLength makes the callback
// report more than it wrote, which the clamping test needs.
int recordingCallback(const char* query, char* buffer, std::uint64_t* length, void* context) {
    callbackLog& log = *static_cast<callbackLog*>(context);
    std::lock_guard<std::mutex> hold(log.lock);
    // A target without a question mark arrives as a null query, from which a std::string must not
    // be built, so it is recorded as a visible marker.
    log.queries.push_back(query ? query : "(null)");
    const std::size_t n = std::min<std::size_t>(log.text.size(), static_cast<std::size_t>(*length));
    std::memcpy(buffer, log.text.data(), n);
    *length = log.claimedLength ? log.claimedLength : n;
    return log.result;
}

// A stream page writes its own head into the connection's headerBuffer and only the body into
// buffer. The server has to send the two one after the other, and leave out the second for a HEAD
// request.
int streamHandler(const char*, char* buffer, std::uint64_t* length, void*, portleConnection* connection) {
    std::snprintf(connection->headerBuffer, sizeof(connection->headerBuffer),
                  "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
    std::memcpy(buffer, "stream", 6);
    *length = 6;
    return 200;
}

// Unlike a stream page, the default page puts head and body together into buffer, with *length
// covering both. For a HEAD request the server must therefore find the empty line itself and cut
// there.
int defaultHandler(const char*, char* buffer, std::uint64_t* length, void*, portleConnection*) {
    const char* whole = "HTTP/1.0 200 OK\r\nX-Default: yes\r\n\r\ndefault body";
    std::memcpy(buffer, whole, std::strlen(whole));
    *length = std::strlen(whole);
    return 1;
}

// 100 bytes that run through the alphabet, so a body cut at a wrong offset differs from the
// expected one: offset 10 holds K and offset 90 holds M.
std::string memoryData() {
    std::string data;
    for (int i = 0; i < 100; ++i) data += static_cast<char>('A' + i % 26);
    return data;
}

// Owns one server per test. There is no SetUp: each test calls start() itself, because credentials
// and buffer size have to be known when the server is created. TearDown destroys whatever server
// is left.
class portleFixture : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, which is then read back from the server, so tests
    // running side by side do not collide. A failed ASSERT in here leaves only this function, not
    // the test that called it.
    void start(const char* user = "", const char* password = "", std::uint64_t bufferSize = 128000) {
        server = portle_create(0, 16, user, password, bufferSize);
        ASSERT_NE(server, nullptr);
        port = server->port;
        ASSERT_GT(port, 0);
        ASSERT_EQ(portle_addPage(server, "/admin.cgi", "text/html", &log, recordingCallback), 1);
    }
    // A test that destroys the server itself must set the pointer to null, or it would be
    // destroyed a second time here.
    void TearDown() override {
        if (server) {
            EXPECT_EQ(portle_destroy(server), 1);
        }
    }
    void setIdleTimeout(std::uint32_t millis) {
        pthread_mutex_lock(&server->lock);
        server->idleTimeoutMillis = millis;
        pthread_mutex_unlock(&server->lock);
        portle_wake(server); // its poll waits for the deadline it computed before
    }
    // true once the first connection has sent part of its body and waits to send the rest
    bool waitUntilSendingBody() {
        std::uint64_t previous = 0;
        for (int tries = 0; tries < 2000; ++tries) {
            pthread_mutex_lock(&server->lock);
            const portleConnection* c = server->connections;
            // Midway means that two looks 20 ms apart found the same offset above zero. Since
            // previous starts at 0 and the offset must exceed 0, the first look cannot succeed,
            // and a connection that has sent nothing of its body does not count as stalled.
            const bool midway = c && c->state == portleSendingBody && c->sentOffset > 0 && c->sentOffset == previous;
            if (c) previous = c->sentOffset;
            pthread_mutex_unlock(&server->lock);
            if (midway) return true;
            usleep(20000);
        }
        return false;
    }
    // until the bandwidth thread's first pass has counted the total as free
    void waitForBandwidth(std::uint32_t total) {
        // Gives up silently after about 5 s (500 looks of 10 ms). The caller then goes on and its
        // own expectations fail.
        for (int tries = 0; tries < 500; ++tries) {
            pthread_mutex_lock(&server->lock);
            const bool ready = server->remainingBandwidth == total;
            pthread_mutex_unlock(&server->lock);
            if (ready) return;
            usleep(10000);
        }
    }
    int liveConnections() {
        pthread_mutex_lock(&server->lock);
        const int live = server->liveConnections;
        pthread_mutex_unlock(&server->lock);
        return live;
    }

    // Null before start() and after a test has destroyed the server on its own.
    portleServer* server = nullptr;
    int port = 0;
    // The server keeps a pointer to this as the page's context. It stays valid because TearDown
    // destroys the server before the fixture's members go.
    callbackLog log;
    // outlives the server: memory pages send from it
    const std::string data = memoryData();
};

// POSIX zone rules, in which the sign is the reverse of the usual one: CET-1 lies one hour east of
// GMT and EST5 five hours west. The M parts give month, week and weekday of the changes to and
// from summer time, so no zone database is needed.
const char* const kZones[] = {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "UTC0"};

} // namespace

TEST_F(portleFixture, answersByMethodAndPageKind) {
    start();
    // A callback that returns 0 refuses the request, and the client gets the same 404 page as for
    // a name that does not exist.
    ASSERT_EQ(portle_addPage(server, "/refuse", "text/html", &log, [](const char*, char*, std::uint64_t*, void*) {
        return 0;
    }), 1);
    ASSERT_EQ(portle_addStreamPage(server, "/stream", nullptr, streamHandler), 1);
    struct row {
        std::vector<std::string> curlArguments;
        std::string target;
        std::string statusLine;
        std::string body; // "-" for no body at all
        std::string headerPart;
    };
    const std::string notFound = "<HTML><HEAD><title>Request Not Found</title></HEAD><BODY>Request Not Found</BODY></HTML>";
    // With curl, -I sends HEAD, -d sends a POST with that text as its body and -X replaces the
    // method name. DELETE is answered with 400 although the page exists, so the method is judged
    // before the page gets to run.
    const std::vector<row> rows = {
        {{}, "/admin.cgi?pass=x&mode=updinfo", "HTTP/1.0 200 OK", "title updated", "Content-Length: 13\r\n"},
        {{"-I"}, "/admin.cgi", "HTTP/1.0 200 OK", "-", "Content-Type: text/html\r\n"},
        {{"-d", "song=abc"}, "/admin.cgi?mode=updinfo", "HTTP/1.0 200 OK", "title updated", ""},
        {{}, "/refuse", "HTTP/1.0 404 Not Found: Portle", notFound, "WWW-authenticate: basic realm=\"Portle\"\r\n"},
        {{}, "/nothing", "HTTP/1.0 404 Not Found: Portle", notFound, ""},
        {{"-X", "DELETE"}, "/admin.cgi", "HTTP/1.0 400 Bad Request",
         "<HTML><HEAD><title>Bad Request</title></HEAD><BODY>Bad Request</BODY></HTML>", ""},
        {{}, "/stream", "HTTP/1.0 200 OK", "stream", "Content-Type: audio/mpeg\r\n"},
        {{"-I"}, "/stream", "HTTP/1.0 200 OK", "-", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.target + (r.curlArguments.empty() ? "" : " " + r.curlArguments[0]));
        const commandResult result = curl(port, r.target, r.curlArguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const httpAnswer answer = splitAnswer(result.output);
        EXPECT_EQ(answer.statusLine, r.statusLine);
        EXPECT_EQ(answer.body, r.body == "-" ? "" : r.body);
        EXPECT_NE(answer.header.find(r.headerPart), std::string::npos) << answer.header;
    }
    // a HEAD answer ends with its header, for every kind of page
    for (const char* target : {"/admin.cgi", "/stream", "/refuse"}) {
        SCOPED_TRACE(target);
        // Goes over a raw socket because curl does not show bytes that follow the head of a HEAD
        // answer, and such stray bytes are what this looks for.
        const std::string answer = rawExchange(port, std::string("HEAD ") + target + " HTTP/1.0\r\n\r\n");
        ASSERT_GE(answer.size(), 4u);
        // find gives the first empty line, and only if nothing follows it does it start 4 bytes
        // before the end. The size check above keeps the subtraction from wrapping around on a
        // short answer.
        EXPECT_EQ(answer.find("\r\n\r\n"), answer.size() - 4);
    }
    const std::vector<std::string> queries = log.seen();
    // GET, HEAD (the callback still runs) and POST reached the callback
    ASSERT_EQ(queries.size(), 4u);
    // The four entries are the GET, HEAD and POST rows of the table and then the raw HEAD. DELETE
    // left none. The POST entry is the query of its target, so song=abc from the request body is
    // not handed to the callback.
    EXPECT_EQ(queries[0], "pass=x&mode=updinfo");
    EXPECT_EQ(queries[1], "(null)");
    EXPECT_EQ(queries[2], "mode=updinfo");
}

// Compares whole answers byte for byte, which shows that the server adds no header of its own
// around what the default handler wrote. Once the handler is removed, the same name is unknown
// again and gives 404.
TEST_F(portleFixture, defaultPageAnswersUnknownNamesAndHeadKeepsOnlyItsHeader) {
    start();
    ASSERT_EQ(portle_setDefaultPage(server, nullptr, defaultHandler), 1);
    EXPECT_EQ(rawExchange(port, "GET /anything HTTP/1.0\r\n\r\n"), "HTTP/1.0 200 OK\r\nX-Default: yes\r\n\r\ndefault body");
    EXPECT_EQ(rawExchange(port, "HEAD /anything HTTP/1.0\r\n\r\n"), "HTTP/1.0 200 OK\r\nX-Default: yes\r\n\r\n");
    ASSERT_EQ(portle_removeDefaultPage(server), 1);
    EXPECT_EQ(splitAnswer(rawExchange(port, "GET /anything HTTP/1.0\r\n\r\n")).statusLine, "HTTP/1.0 404 Not Found: Portle");
}

TEST_F(portleFixture, basicAuthentication) {
    start("dj", "s3cret");
    const std::string unauthorizedBody = "<HTML><HEAD><title>Unauthorized</title></HEAD><BODY>Unauthorized</BODY></HTML>";
    struct row {
        std::vector<std::string> curlArguments;
        std::string statusLine;
        std::string body;
    };
    // The right password with a wrong user must fail just like a wrong password, and HEAD without
    // credentials gets the 401 head alone.
    const std::vector<row> rows = {
        {{}, "HTTP/1.0 401 Unauthorized", unauthorizedBody},
        {{"-u", "dj:wrong"}, "HTTP/1.0 401 Unauthorized", unauthorizedBody},
        {{"-u", "other:s3cret"}, "HTTP/1.0 401 Unauthorized", unauthorizedBody},
        {{"-I"}, "HTTP/1.0 401 Unauthorized", ""},
        {{"-u", "dj:s3cret"}, "HTTP/1.0 200 OK", "title updated"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.curlArguments.empty() ? std::string("none") : r.curlArguments.back());
        const commandResult result = curl(port, "/admin.cgi?mode=updinfo", r.curlArguments);
        ASSERT_EQ(result.exitCode, 0);
        const httpAnswer answer = splitAnswer(result.output);
        EXPECT_EQ(answer.statusLine, r.statusLine);
        EXPECT_EQ(answer.body, r.body);
        if (r.statusLine.find("401") != std::string::npos) {
            // The full header is compared, not a part of it, since the WWW-authenticate line is
            // what makes a client ask for credentials and try again.
            EXPECT_EQ(answer.header,
                      "HTTP/1.0 401 Unauthorized\r\nServer: Portle\r\nWWW-authenticate: basic realm=\"Portle\"\r\n"
                      "Content-type: text/html\r\n");
        }
    }
    // Only the last row reached the callback: a refused request must not run the page, because a
    // callback may change something.
    EXPECT_EQ(log.seen().size(), 1u);
}

// Works without the fixture because it needs creation to fail and several servers at once. Each
// server that was created is therefore destroyed by hand at the end.
TEST(portleCreate, refusesOverlongCredentialsAndBusyPorts) {
    const std::string twoHundred(200, 'u');
    EXPECT_EQ(portle_create(0, 16, twoHundred.c_str(), twoHundred.c_str(), 1000), nullptr);
    portleServer* open = portle_create(0, 16, "", "secret", 1000);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->credentialsRequired, 0);
    // the same port a second time cannot be bound
    EXPECT_EQ(portle_create(open->port, 16, "", "", 1000), nullptr);
    portleServer* guarded = portle_create(0, 16, "dj", "pw", 1000);
    ASSERT_NE(guarded, nullptr);
    EXPECT_EQ(guarded->credentialsRequired, 1);
    EXPECT_STREQ(guarded->credentials, "ZGo6cHc=");
    EXPECT_EQ(portle_destroy(guarded), 1);
    EXPECT_EQ(portle_destroy(open), 1);
}

TEST_F(portleFixture, rangesOfAMemoryPage) {
    start();
    ASSERT_EQ(portle_addMemoryPage(server, "/data", "application/octet-stream", data.data(), 100), 1);
    struct row {
        std::string range;
        std::string statusLine;
        int first;
        int count; // -1: no body expected
    };
    // The page has 100 bytes. A range of -10 asks for the last ten, so it starts at 100 - 10 = 90.
    // In 50-500 the end is cut to 99, which leaves 50 bytes. Where the result is the whole page,
    // as for 0-99 or -500, the status is 200 and not 206. A start at or past the end gives 416.
    const std::vector<row> rows = {
        {"0-99", "HTTP/1.0 200 OK", 0, 100},
        {"10-19", "HTTP/1.0 206 Partial Content", 10, 10},
        {"-10", "HTTP/1.0 206 Partial Content", 90, 10},
        {"50-500", "HTTP/1.0 206 Partial Content", 50, 50},
        {"150-", "HTTP/1.0 416 Requested Range Not Satisfiable", 0, -1},
        {"200-300", "HTTP/1.0 416 Requested Range Not Satisfiable", 0, -1},
        {"-500", "HTTP/1.0 200 OK", 0, 100},
        // a position beyond 32 bits does not fit: the header is ignored
        {"4294967296-", "HTTP/1.0 200 OK", 0, 100},
        {"0-1,5-6", "HTTP/1.0 200 OK", 0, 100},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.range);
        // curl puts the text behind "Range: bytes=" without changing it, so odd ranges reach the
        // server as written.
        const commandResult result = curl(port, "/data", {"-r", r.range});
        ASSERT_EQ(result.exitCode, 0);
        const httpAnswer answer = splitAnswer(result.output);
        EXPECT_EQ(answer.statusLine, r.statusLine);
        // A negative count skips the body and length checks, so the 416 rows are judged by their
        // status line alone.
        if (r.count >= 0) {
            EXPECT_EQ(answer.body, data.substr(static_cast<std::size_t>(r.first), static_cast<std::size_t>(r.count)));
            // The search is case-sensitive: memory and file pages send this name in lower case,
            // callback pages send Content-Length.
            EXPECT_NE(answer.header.find("content-length: " + std::to_string(r.count) + "\r\n"), std::string::npos);
        }
    }
}

// Feeds header lines straight to the parser, without a socket, to see the stored fields that an
// answer would show only indirectly.
TEST(portleRangeHeader, parsesOneRangeAndIgnoresTheRest) {
    struct row {
        const char* line;
        bool taken;
        int first;
        int last;
    };
    // Two values of the fields are markers. A first of -2 means a range counted from the end, with
    // its length in last, so bytes=-500 gives -2 and 500. A last of -1 means an open end.
    // 2147483647 is the greatest position an int holds, so one more makes the whole header
    // ignored, as does a list of ranges.
    const row rows[] = {
        {"Range: bytes=10-", true, 10, -1},
        {"Range: bytes=-500", true, -2, 500},
        {"range:bytes = 3 - 7 ", true, 3, 7},
        {"Range: bytes=0-1,5-6", false, 0, -1},
        {"Range: bytes=-", false, 0, -1},
        {"Range: bytes=12345678901-", false, 0, -1},
        {"Range: bytes=2147483648-", false, 0, -1},
        {"Range: bytes=2147483647-", true, 2147483647, -1},
        {"Range: bytes 10-20", false, 0, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        portleConnection c;
        portle_initConnection(&c, -1);
        // The first line of a request is its request line. Marking that as seen makes the parser
        // take the text as a header.
        c.requestLineSeen = 1;
        // A range that cannot be used is still an accepted line: the parser returns 1 and the
        // request goes on as if the header were absent.
        EXPECT_EQ(portle_parseHeaderLine(&c, r.line), 1);
        EXPECT_EQ((c.flags & portleFlagRange) != 0, r.taken);
        EXPECT_EQ(c.rangeFirst, r.first);
        EXPECT_EQ(c.rangeLast, r.last);
    }
}

TEST_F(portleFixture, conditionalRequestsInSeveralZones) {
    start();
    ASSERT_EQ(portle_addMemoryPage(server, "/data", "text/plain", data.data(), 100), 1);
    // Sun, 06 Nov 1994 08:49:37 GMT
    ASSERT_EQ(portle_setPageTime(server, "/data", 784111777), 1);
    struct row {
        std::vector<std::string> curlArguments;
        std::string statusLine;
    };
    // curl sends -z as If-Modified-Since, and with a leading dash as If-Unmodified-Since. The page
    // time ends in 49:37. Asked whether it changed since 49:37 the answer is no, 304; since 49:36
    // it is yes, 200. The dash rows turn this round, with 412 for a page later than the date. The
    // -H rows pass their text unchanged, so the server has to understand the zones in it.
    const std::vector<row> rows = {
        {{"-z", "Sun, 06 Nov 1994 08:49:37 GMT"}, "HTTP/1.0 304 Not Modified"},
        {{"-z", "Sun, 06 Nov 1994 08:49:36 GMT"}, "HTTP/1.0 200 OK"},
        {{"-z", "-Sun, 06 Nov 1994 08:49:37 GMT"}, "HTTP/1.0 200 OK"},
        {{"-z", "-Sun, 06 Nov 1994 08:49:36 GMT"}, "HTTP/1.0 412 Precondition Failed"},
        {{"-H", "If-Modified-Since: Sun, 06 Nov 1994 09:49:37 +0100"}, "HTTP/1.0 304 Not Modified"},
        {{"-H", "If-Modified-Since: Sun, 06 Nov 1994 03:49:36 EST"}, "HTTP/1.0 200 OK"},
        {{"-H", "If-Modified-Since: Sun, 06 Nov 1994 03:49:37 EST"}, "HTTP/1.0 304 Not Modified"},
        // an unknown zone makes the date unreadable (0), and every page is later than that
        {{"-H", "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 CET"}, "HTTP/1.0 412 Precondition Failed"},
    };
    // The process zone changes while the server runs. The same rows must give the same answers in
    // each zone, or a date was read as local time somewhere.
    for (const char* zone : kZones) {
        testSupport::timeZone inZone(zone);
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(zone) + " " + r.curlArguments.back());
            const commandResult result = curl(port, "/data", r.curlArguments);
            ASSERT_EQ(result.exitCode, 0);
            EXPECT_EQ(splitAnswer(result.output).statusLine, r.statusLine);
        }
    }
}

TEST_F(portleFixture, callbackLengthIsClampedToItsBuffer) {
    // The page buffer has exactly 64 bytes. The callback fills it and then claims 100000, so
    // trusting that claim would send memory beyond the buffer to the client.
    start("", "", 64);
    {
        std::lock_guard<std::mutex> hold(log.lock);
        log.text = std::string(64, 'x');
        log.claimedLength = 100000;
    }
    const commandResult result = curl(port, "/admin.cgi");
    ASSERT_EQ(result.exitCode, 0);
    const httpAnswer answer = splitAnswer(result.output);
    EXPECT_NE(answer.header.find("Content-Length: 64\r\n"), std::string::npos) << answer.header;
    EXPECT_EQ(answer.body, std::string(64, 'x'));
}

// The query has 625 characters (25 before the song and 600 in it), so the line is cut inside the
// song and loses its HTTP version too. The request must still succeed with what is left, because
// the important fields stand at the start.
TEST_F(portleFixture, longTitleUpdateKeepsTheStartOfItsLine) {
    start();
    const std::string song(600, 's');
    const commandResult result = curl(port, "/admin.cgi?pass=x&mode=updinfo&song=" + song);
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(splitAnswer(result.output).statusLine, "HTTP/1.0 200 OK");
    const std::vector<std::string> queries = log.seen();
    ASSERT_EQ(queries.size(), 1u);
    // 511 characters of "GET /admin.cgi?..." leave 496 for the query
    const std::string full = "pass=x&mode=updinfo&song=" + song;
    EXPECT_EQ(queries[0], full.substr(0, 496));
}

TEST_F(portleFixture, lineLimits) {
    start();
    struct row {
        std::string name;
        std::string request;
        std::string statusLine;
    };
    // The request line counts as the first line, hence the loop from 1: request(24, 10) has 23
    // header lines. The closing empty line comes on top and is not in the number.
    auto request = [](int lines, std::size_t padding) {
        std::string text = "GET /admin.cgi HTTP/1.0\r\n";
        for (int i = 1; i < lines; ++i) text += "X-Pad-" + std::to_string(i) + ": " + std::string(padding, 'p') + "\r\n";
        return text + "\r\n";
    };
    const std::vector<row> rows = {
        {"24 lines", request(24, 10), "HTTP/1.0 200 OK"},
        {"25 lines", request(25, 10), "HTTP/1.0 400 Bad Request"},
        // over-long lines stay one line each: their rest is skipped, never counted again
        {"24 long lines", request(24, 900), "HTTP/1.0 200 OK"},
        {"empty line first", "\r\nGET /admin.cgi HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"lower-case method", "get /admin.cgi HTTP/1.0\n\n", "HTTP/1.0 200 OK"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(splitAnswer(rawExchange(port, r.request)).statusLine, r.statusLine);
    }
    // A line keeps its first 511 characters; the rest up to its end is skipped, not read as a
    // header of its own.
    ASSERT_EQ(portle_addMemoryPage(server, "/data", "text/plain", data.data(), 100), 1);
    struct cut {
        std::string name;
        std::string line;
        std::string statusLine;
    };
    // In the first row "Range: bytes=0-" has 15 characters, so 495 spaces put the digit at 511. If
    // it were lost, the range would read 0- and cover the whole page, giving 200 instead of 206.
    // In the second row a tail read as a header of its own would give 206 instead of 200.
    const std::vector<cut> cuts = {
        // the last digit is the 511th character: kept, so the range is 0-1
        {"whole at 511", "Range: bytes=0-" + std::string(495, ' ') + "1", "HTTP/1.0 206 Partial Content"},
        // "Range:" starts right after the 512th character, which is the first one dropped
        {"hidden", "X-Long: " + std::string(504, 'q') + "Range: bytes=0-0", "HTTP/1.0 200 OK"},
    };
    for (const cut& c : cuts) {
        SCOPED_TRACE(c.name);
        const httpAnswer answer = splitAnswer(rawExchange(port, "GET /data HTTP/1.0\r\n" + c.line + "\r\n\r\n"));
        EXPECT_EQ(answer.statusLine, c.statusLine);
    }
}

namespace {

// the peer closed the connection without an answer: an end of stream or a reset, not a time-out
bool closedWithoutAnswer(int s) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = recv(s, buffer, sizeof(buffer), 0)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    // A receive time limit shows up as EAGAIN or EWOULDBLOCK and means that the server still holds
    // the connection. Text followed by a close fails as well, because then there was an answer.
    return text.empty() && (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK));
}

// send may take only a part, so the loop goes on from where it stopped. MSG_NOSIGNAL turns a write
// to a closed connection into an error; without it SIGPIPE would end the whole test program.
// Returns false on an error and also when a send time limit runs out.
bool sendAll(int s, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// a head of exactly that many bytes: the request line, one long header line, the empty line
std::string headOf(std::size_t bytes) {
    const std::string line = "GET /admin.cgi HTTP/1.0\r\n";
    // The 11 are the 7 characters of "X-Pad: " and the 4 of the two line ends. With a request line
    // of 25 bytes, the size asked for must be at least 36, or the subtraction wraps around.
    return line + "X-Pad: " + std::string(bytes - line.size() - 11, 'p') + "\r\n\r\n";
}

} // namespace

// Each head is sent in two halves with a complete request from another client in between, so the
// server has to keep an unfinished head without making others wait. A head of exactly the limit is
// answered; one byte more closes the connection without any answer.
TEST_F(portleFixture, headLimitWhileAnotherClientIsServed) {
    start();
    struct row {
        std::string name;
        std::string request;
        bool answered;
    };
    const std::vector<row> rows = {
        {"head at the limit", headOf(portleMaxHeadBytes), true},
        {"head one byte past", headOf(portleMaxHeadBytes + 1), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Checks headOf itself, since a size off by one there would move both rows to the same
        // side of the limit.
        ASSERT_EQ(r.request.size(), static_cast<std::size_t>(r.answered ? portleMaxHeadBytes : portleMaxHeadBytes + 1));
        const int s = connectLoopback(port);
        ASSERT_GE(s, 0);
        const std::size_t half = r.request.size() / 2;
        ASSERT_TRUE(sendAll(s, r.request.substr(0, half)));
        const commandResult other = curl(port, "/admin.cgi?other=1");
        EXPECT_EQ(splitAnswer(other.output).statusLine, "HTTP/1.0 200 OK");
        ASSERT_TRUE(sendAll(s, r.request.substr(half)));
        if (r.answered) {
            EXPECT_EQ(splitAnswer(readUntilClosed(s)).statusLine, "HTTP/1.0 200 OK");
        } else {
            EXPECT_TRUE(closedWithoutAnswer(s));
        }
        close(s);
    }
}

// Calls the reading step directly on a connection of its own, so that exactly one pass runs and
// the bytes it left behind can be counted. This bound is what keeps a fast sender from holding the
// server's loop.
TEST_F(portleFixture, onePassReadsAtMostOnePieceOfOneLine) {
    start();
    struct row {
        std::string name;
        std::string bytes;
        std::size_t taken;
    };
    // The last row holds two lines and the empty line, but a pass stops at the first line end:
    // "GET / HTTP/1.0" and its two end characters are 16 bytes. The rest waits in the socket for
    // the next pass.
    const std::vector<row> rows = {
        {"a piece at the limit", std::string(portleReadPerPass, 'x'), static_cast<std::size_t>(portleReadPerPass)},
        {"one byte past", std::string(portleReadPerPass + 1, 'x'), static_cast<std::size_t>(portleReadPerPass)},
        {"up to the first line end", "GET / HTTP/1.0\r\nX: y\r\n\r\n", 16},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        ASSERT_TRUE(sendAll(ends[1], r.bytes));
        portleConnection c;
        portle_initConnection(&c, ends[0]);
        // Without O_NONBLOCK a read that finds nothing more would wait for the peer, here with the
        // server's lock held.
        ASSERT_EQ(fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL, 0) | O_NONBLOCK), 0);
        pthread_mutex_lock(&server->lock);
        portle_readRequest(server, &c);
        pthread_mutex_unlock(&server->lock);
        int left = -1;
        // FIONREAD gives the bytes not yet read, so what the pass took follows from the
        // difference, without looking into the connection's buffers.
        ASSERT_EQ(ioctl(ends[0], FIONREAD, &left), 0);
        EXPECT_EQ(static_cast<std::size_t>(left), r.bytes.size() - r.taken);
        // Neither a line without its end nor a request line alone completes a head, so the
        // connection must still be reading.
        EXPECT_EQ(c.state, portleReading);
        close(ends[0]);
        close(ends[1]);
    }
}

// Sends a request line and then bytes without a line end, again on a new connection whenever
// the server closes one, until told to stop or its own time is up.
class flooder {
public:
    explicit flooder(int port) : m_port(port), m_thread([this]() { run(); }) {}
    // Joins the thread even when an ASSERT leaves the test early; destroying a std::thread that
    // can still be joined ends the program.
    ~flooder() {
        stop();
    }
    // May be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing further.
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    int closedByServer() const { return m_closed; }

private:
    void run() {
        const std::string chunk(4096, 'x');
        const std::uint64_t end = monotonicMillis() + 10000;
        while (!m_stop && monotonicMillis() < end) {
            const int s = connectLoopback(m_port);
            // A failed connect means that the server is gone, so the thread ends instead of trying
            // again until its time is up.
            if (s < 0) return;
            // Bounds each send to 200 ms. Otherwise a send into a full socket buffer could block
            // for good and stop() would wait in join.
            timeval limit{0, 200000};
            setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
            bool open = sendAll(s, "GET /admin.cgi HTTP/1.0\r\n");
            while (open && !m_stop && monotonicMillis() < end) {
                const ssize_t n = send(s, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                // A time-out only says that the server is not reading at the moment. It is tried
                // again and not counted as a close.
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                open = n > 0;
            }
            // When the loop ends because of m_stop or the time, open is still true, so only
            // connections on which sending failed are counted.
            if (!open) ++m_closed;
            close(s);
        }
    }

    int m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_closed{0};
    // Has to stay the last member: members are initialised in this order, and the thread uses the
    // port and both atomics as soon as it starts.
    std::thread m_thread;
};

TEST_F(portleFixture, aClientThatNeverEndsItsLineStopsNobody) {
    start();
    flooder flood(port);
    // Waits for the first close, up to about 10 s, which proves that the flood has run into the
    // head limit before other clients are tried.
    for (int tries = 0; tries < 1000 && flood.closedByServer() == 0; ++tries) usleep(10000);
    EXPECT_GT(flood.closedByServer(), 0);
    const commandResult result = curl(port, "/admin.cgi?during=flood");
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(splitAnswer(result.output).statusLine, "HTTP/1.0 200 OK");
    const std::uint64_t before = monotonicMillis();
    // The server is destroyed while the flood is still running. Shutting down must not wait for
    // that client to finish its line.
    EXPECT_EQ(portle_destroy(server), 1);
    // Tells TearDown that there is nothing left to destroy.
    server = nullptr;
    EXPECT_LT(monotonicMillis() - before, 3000u);
    flood.stop();
}

TEST_F(portleFixture, connectionLimitAndClientsThatTakeNothing) {
    start();
    // far more than the socket buffers of a loopback connection hold
    const std::string big(48 * 1024 * 1024, 'b');
    ASSERT_EQ(portle_addMemoryPage(server, "/big", "application/octet-stream", big.data(), static_cast<int>(big.size())), 1);
    const std::uint64_t before = monotonicMillis();
    // sixteen clients, from two addresses, each being answered and taking nothing
    std::vector<int> stuck;
    for (int i = 0; i < 16; ++i) {
        const int s = connectLoopback(port, i % 2 ? "127.0.0.2" : "127.0.0.3");
        ASSERT_GE(s, 0);
        const std::string request = "GET /big HTTP/1.0\r\n\r\n";
        ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        stuck.push_back(s);
    }
    const auto allSending = [this] {
        pthread_mutex_lock(&server->lock);
        int sending = 0;
        for (const portleConnection* c = server->connections; c; c = c->next) sending += c->state == portleSendingBody;
        pthread_mutex_unlock(&server->lock);
        return sending;
    };
    // Waits until all sixteen are past their heads. A connection still sending its head could be
    // given up for a newcomer, and the next step would then not find the server full.
    for (int tries = 0; tries < 1000 && allSending() < 16; ++tries) usleep(10000);
    ASSERT_EQ(allSending(), 16);
    // with no slot held by an unfinished head, the 17th is accepted and closed at once: an end of
    // stream or a reset, not the receive time limit
    const int extra = connectLoopback(port);
    ASSERT_GE(extra, 0);
    char byte;
    const ssize_t got = recv(extra, &byte, 1, 0);
    // Saved at once, because later calls, including those inside the test macros, may change
    // errno.
    const int error = errno;
    EXPECT_TRUE(got == 0 || (got < 0 && error != EAGAIN && error != EWOULDBLOCK)) << got << " " << error;
    close(extra);
    // clients that take nothing lose their slots once nothing moved for the idle time
    setIdleTimeout(300);
    for (int tries = 0; tries < 1000 && liveConnections() > 0; ++tries) usleep(10000);
    EXPECT_EQ(liveConnections(), 0);
    EXPECT_GE(monotonicMillis() - before, 300u);
    for (int s : stuck) close(s);
    const commandResult result = curl(port, "/admin.cgi");
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(splitAnswer(result.output).statusLine, "HTTP/1.0 200 OK");
    // The data is a local of this test and goes before TearDown destroys the server, so the page
    // that points to it has to be removed first.
    ASSERT_EQ(portle_removePage(server, "/big"), 1);
}

TEST_F(portleFixture, filePages) {
    start();
    tempFolder folder;
    std::string content;
    // 251 is a prime just below 256, so the pattern does not line up with blocks of a power of
    // two, and a block that is lost or sent twice changes the content. It also contains zero bytes
    // and line ends, which must pass unchanged.
    for (int i = 0; i < 10000; ++i) content += static_cast<char>(i % 251);
    folder.write("clip.bin", content);
    ASSERT_EQ(portle_addFilePage(server, "/clip", "application/octet-stream", folder.file("clip.bin").c_str()), 1);
    // Adding the page succeeds although the file does not exist. The file is looked for when a
    // request comes, and its absence then gives 404.
    ASSERT_EQ(portle_addFilePage(server, "/gone", "text/plain", folder.file("missing").c_str()), 1);
    httpAnswer answer = splitAnswer(rawExchange(port, "GET /clip HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(answer.statusLine, "HTTP/1.0 200 OK");
    EXPECT_NE(answer.header.find("content-length: 10000\r\n"), std::string::npos);
    EXPECT_EQ(answer.body, content);
    answer = splitAnswer(rawExchange(port, "HEAD /clip HTTP/1.0\r\n\r\n"));
    // HEAD reports the length that a GET would send, although no body follows.
    EXPECT_NE(answer.header.find("content-length: 10000\r\n"), std::string::npos);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(splitAnswer(rawExchange(port, "GET /gone HTTP/1.0\r\n\r\n")).statusLine, "HTTP/1.0 404 Not Found: Portle");
}

TEST_F(portleFixture, pageTableAndRates) {
    start();
    EXPECT_EQ(portle_addMemoryPage(server, "/data", "text/plain", data.data(), 100), 1);
    // A name that is taken is refused with -1 and the first page stays as it was, which the
    // content type below shows. Names are compared with their case, so /DATA is not found.
    EXPECT_EQ(portle_addMemoryPage(server, "/data", "text/html", data.data(), 10), -1);
    EXPECT_STREQ(portle_findPage(server, "/data")->contentType, "text/plain");
    EXPECT_EQ(portle_findPage(server, "/DATA"), nullptr);
    EXPECT_EQ(portle_setPageRate(server, "/absent", 1000, 0), -1);
    EXPECT_EQ(portle_setUpdateRate(server, 0), -1);

    // a rate-limited page is refused while no total bandwidth is set
    ASSERT_EQ(portle_setMaxPageRate(server, 64000), 1);
    // The rate asked for is above the maximum per page and is cut to it: 128000 becomes 64000.
    ASSERT_EQ(portle_setPageRate(server, "/data", 128000, 1), 1);
    EXPECT_EQ(portle_findPage(server, "/data")->rate, 64000u);
    EXPECT_EQ(splitAnswer(rawExchange(port, "GET /data HTTP/1.0\r\n\r\n")).statusLine, "HTTP/1.0 503 Service Unavailable");

    // with bandwidth to spare the whole body arrives, paced by the bandwidth thread
    ASSERT_EQ(portle_setTotalBandwidth(server, 1000000), 1);
    ASSERT_EQ(portle_setUpdateRate(server, 20), 1);
    // Before the bandwidth thread has made its first pass no bandwidth counts as free, and the
    // request could still meet the 503 above.
    waitForBandwidth(1000000);
    // The page is found by the name before the question mark; the query is not part of it.
    const httpAnswer answer = splitAnswer(rawExchange(port, "GET /data?bitrate=8000&prebuffertime=1 HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(answer.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(answer.body, data);
    std::uint32_t requests = 0;
    std::uint32_t completed = 0;
    ASSERT_EQ(portle_getPageStats(server, "/data", &requests, &completed), 1);
    // Both requests count, the one answered with 503 and the one served. Only the second sent its
    // whole body, so completed is 1.
    EXPECT_EQ(requests, 2u);
    EXPECT_EQ(completed, 1u);
    EXPECT_EQ(portle_removePage(server, "/data"), 1);
    EXPECT_EQ(portle_removePage(server, "/data"), -1);
    EXPECT_EQ(splitAnswer(rawExchange(port, "GET /data HTTP/1.0\r\n\r\n")).statusLine, "HTTP/1.0 404 Not Found: Portle");
}

TEST_F(portleFixture, aRateSetToZeroLetsAPacedBodyGoOnAtOnce) {
    start();
    setIdleTimeout(120000); // far beyond the client's patience: only a wake can release the body
    ASSERT_EQ(portle_addMemoryPage(server, "/slow", "text/plain", data.data(), 100), 1);
    ASSERT_EQ(portle_setTotalBandwidth(server, 1000000), 1);
    ASSERT_EQ(portle_setUpdateRate(server, 20), 1);
    // At this pace the 100 bytes need about 10 s, twice the client's 5 s. The body can only arrive
    // whole if lifting the rate takes effect while it is being sent.
    ASSERT_EQ(portle_setPageRate(server, "/slow", 80, 0), 1); // 10 bytes a second
    waitForBandwidth(1000000);
    const int s = connectLoopback(port);
    ASSERT_GE(s, 0);
    timeval patience{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    const std::string request = "GET /slow HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // the header and the first paced bytes, then the rest waits for the bandwidth thread
    std::string received;
    char buffer[256];
    // Goes on until at least one byte of the body is there, the 4 being the length of the empty
    // line. Only then is the connection known to be in the paced part.
    while (received.find("\r\n\r\n") == std::string::npos || received.size() <= received.find("\r\n\r\n") + 4) {
        const ssize_t got = recv(s, buffer, sizeof(buffer), 0);
        ASSERT_GT(got, 0);
        received.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_LT(splitAnswer(received).body.size(), data.size()) << "the body is paced";
    // A rate of zero lifts the pacing. The change has to reach a connection that is already
    // waiting, not only later requests.
    ASSERT_EQ(portle_setPageRate(server, "/slow", 0, 0), 1);
    received += readUntilClosed(s);
    close(s);
    EXPECT_EQ(splitAnswer(received).body, data) << "the rest arrives within the client's 5 s";
}

TEST_F(portleFixture, bodiesLargerThanTheSocketBuffersArriveWhole) {
    start();
    std::string big(8 * 1024 * 1024, '\0');
    // i * 7 alone repeats every 256 bytes. Adding i / 4096 shifts each 4 KiB block by one, so a
    // lost or doubled block is noticed even where the length comes out right.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 4096) % 256);
    ASSERT_EQ(portle_addMemoryPage(server, "/big", "application/octet-stream", big.data(), static_cast<int>(big.size())), 1);
    const int s = connectLoopback(port);
    ASSERT_GE(s, 0);
    const std::string request = "GET /big HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // nothing is read until the server stands in the middle of the body, its sends refused
    EXPECT_TRUE(waitUntilSendingBody());
    std::string received;
    char buffer[1500];
    ssize_t got;
    while ((got = recv(s, buffer, sizeof(buffer), 0)) > 0) received.append(buffer, static_cast<std::size_t>(got));
    close(s);
    const httpAnswer answer = splitAnswer(received);
    EXPECT_EQ(answer.statusLine, "HTTP/1.0 200 OK");
    ASSERT_EQ(answer.body.size(), big.size());
    // Compared as a plain bool, because EXPECT_EQ would print both strings of 8 MiB on a failure.
    EXPECT_TRUE(answer.body == big);
    // the page's data may go once the page is removed
    ASSERT_EQ(portle_removePage(server, "/big"), 1);
}

TEST_F(portleFixture, removingAPageClosesTheConnectionsSendingIt) {
    start();
    // Held by a pointer so that the data can be freed in the middle of the test, while a client is
    // still connected.
    auto big = std::make_unique<std::string>(8 * 1024 * 1024, 'b');
    ASSERT_EQ(portle_addMemoryPage(server, "/big", "application/octet-stream", big->data(), static_cast<int>(big->size())),
              1);
    const int s = connectLoopback(port);
    ASSERT_GE(s, 0);
    const std::string request = "GET /big HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // the reader takes nothing, so the server is left in the middle of the body
    ASSERT_TRUE(waitUntilSendingBody());
    ASSERT_EQ(portle_removePage(server, "/big"), 1);
    // Once portle_removePage has returned, the owner may free the data. A connection that went on
    // sending would read freed memory from here on, so the removal has to end it.
    big.reset();
    for (int tries = 0; tries < 2000 && liveConnections() > 0; ++tries) usleep(5000);
    EXPECT_EQ(liveConnections(), 0);
    std::string received = readUntilClosed(s);
    close(s);
    // The client gets what was already in the socket buffers and then the end. Less than the
    // body's full size shows that the answer was cut off and not finished.
    EXPECT_LT(received.size(), 8u * 1024u * 1024u);
}
