// The client against the scripted peer: keep-alive, bodies, failures, retries, removal.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/net/client/httpClientLog.h"
#include "base/net/client/httpClient_Connection.h"
#include "base/net/client/httpClient_Endpoint.h"
#include "base/net/client/httpClient_Request.h"
#include "base/net/client/httpClient_Runner.h"
#include "base/net/client/httpClient_getUrl.h"
#include "tests/base/net/client/scriptedPeer.h"
#include "tests/support/failureText.h"
#include "tests/support/channelCapture.h"

using testSupport::failureText;

namespace {

// Aims a request at the peer on loopback. A test changes fields such as maxAttempts or
// timeoutMillis on the result before it calls execute or queueRequest.
refPtr<httpClient_Request> requestFor(const scriptedPeer& peer, const std::string& path) {
    refPtr<httpClient_Request> request(new httpClient_Request("127.0.0.1", peer.port(), path));
    request->timeoutMillis = 20000; // a bound for the test, never reached when all is well
    return request;
}

// Reads the steady clock, so a change of the system time during a test cannot distort a difference
// between two calls.
std::uint64_t steadyMillis() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// what the callbacks of one request reported, in order
struct eventLog {
    // Guards events and done, which the callbacks write while the test thread waits in waitDone.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool done = false;

    // Once done is set, a later progress event cannot clear it. Notifying under the lock matters
    // because the log is a local of the test: the waiter cannot return and destroy it until add
    // has finished with the condition variable and let go of the lock.
    void add(const std::string& event, bool final) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(event);
        done = done || final;
        changed.notify_all();
    }
    // Returns false if no final event came within 30 seconds. The predicate covers a final event
    // that arrived before the wait began, as well as spurious wakeups.
    bool waitDone() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [this] { return done; });
    }
    // Copies under the lock, so the caller can compare the list without holding it.
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
};

// Writes status and body into one string, for example "response 200 second try", and marks the log
// as done. The user pointer must be the eventLog given to queueRequest.
void onResponse(refPtr<httpClient_Request>, refPtr<httpClient_RequestResponseEntry> entry, void* user) {
    static_cast<eventLog*>(user)->add("response " + std::to_string(entry->statusCode) + " " + entry->body, true);
}
void onError(refPtr<httpClient_Request>, const std::string& text, void* user) {
    static_cast<eventLog*>(user)->add("error " + text, true);
}
// Stores the text without a prefix. That is how the expected lists tell a failed attempt that will
// be repeated ("Premature end of stream") from the final failure ("error Premature end of
// stream").
void onProgress(refPtr<httpClient_Request>, const std::string& text, void* user) {
    static_cast<eventLog*>(user)->add(text, false);
}
// Answers false every time, so no attempt is allowed to go ahead.
bool refuseToContinue(refPtr<httpClient_Request>, void*) { return false; }

class clientFixture : public ::testing::Test {
protected:
    httpClient_ConnectionRef connect() { return runner.createConnection(httpClient_Endpoint("127.0.0.1", peer.port())); }

    // Declared before the runner, so it is destroyed after it: the server process is still there
    // while the runner shuts down.
    scriptedPeer peer;
    httpClient_Runner runner;
};

} // namespace

// The body of /ka tells the sockets apart: equal bodies mean that the same socket served both
// requests.
TEST_F(clientFixture, keepAliveUsesOneConnectionUntilTheServerCloses) {
    httpClient_ConnectionRef connection = connect();
    std::vector<std::string> bodies;
    // The order carries the test: two requests that must share a socket, one whose answer closes
    // it, and one more that must succeed on a new socket through the same connection object.
    for (const char* path : {"/ka", "/ka", "/close", "/ka"}) {
        int status = 0;
        std::string body;
        requestFor(peer, path)->execute(status, body, connection);
        EXPECT_EQ(status, 200);
        bodies.push_back(body);
    }
    EXPECT_EQ(bodies[0], bodies[1]);
    EXPECT_EQ(bodies[2], "done");
    // "Connection: close" replaced the socket
    EXPECT_NE(bodies[3], bodies[0]);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(bodies[3].rfind("connection ", 0), 0u);
    runner.removeConnection(connection);
}

TEST_F(clientFixture, responsesAreReturnedAsTheyCame) {
    struct row {
        std::string path;
        std::string method;
        int status;
        std::string body;
        std::map<std::string, std::string> headers; // a selection
    };
    // The HEAD row announces 50 bytes and still expects an empty body; a client that waited for
    // those bytes would not return this result. The /chunked row expects the joined data, 26
    // letters plus "hello", with no chunk sizes left in it.
    const std::vector<row> rows = {
        {"/chunked", "GET", 200, "abcdefghijklmnopqrstuvwxyzhello", {{"X-Trailer", "done"}, {"X-Count", "2"}}},
        // no redirect is followed
        {"/redirect", "GET", 302, "moved", {{"Location", "/elsewhere"}}},
        {"/eof", "GET", 200, "until the end", {}},
        // these answers have no body whatever their headers say
        {"/nobody", "HEAD", 200, "", {{"Content-Length", "50"}}},
        {"/nobody", "GET", 204, "", {}},
    };
    httpClient_ConnectionRef connection = connect();
    // The rows share one connection object, so where the socket is kept, bytes left unread by one
    // row would turn up in the answer to the next.
    for (const row& r : rows) {
        SCOPED_TRACE(r.method + " " + r.path);
        refPtr<httpClient_Request> request = requestFor(peer, r.path);
        request->method = r.method;
        std::string version;
        int status = 0;
        std::map<std::string, std::string> headers;
        std::string body;
        request->execute(version, status, headers, body, connection);
        EXPECT_EQ(version, "HTTP/1.1");
        EXPECT_EQ(status, r.status);
        EXPECT_EQ(body, r.body);
        // operator[] inserts an empty string for a header that did not arrive, so a missing header
        // fails the comparison instead of throwing.
        for (const auto& h : r.headers) EXPECT_EQ(headers[h.first], h.second) << h.first;
    }
    runner.removeConnection(connection);
}

TEST_F(clientFixture, failuresEndTheCallWithTheirText) {
    struct row {
        std::string path;
        std::uint32_t timeoutMillis;
        std::uint64_t maxResponseBytes;
        std::string text;
    };
    // Two rows move a limit away from the common values: /big allows 1000 bytes so that its answer
    // is over the limit, and /silent allows 500 ms so that the test need not wait 20 seconds.
    const std::vector<row> rows = {
        {"/short", 20000, httpClientDefaultMaxResponseBytes, "Premature end of stream"},
        {"/badchunk", 20000, httpClientDefaultMaxResponseBytes, "Badly formed server response"},
        {"/wrongchunk", 20000, httpClientDefaultMaxResponseBytes, "Badly formed server response"},
        {"/badlength", 20000, httpClientDefaultMaxResponseBytes, "Badly formed server response"},
        {"/badstatus", 20000, httpClientDefaultMaxResponseBytes, "Badly formed server response"},
        {"/gzip", 20000, httpClientDefaultMaxResponseBytes, "Unsupported transfer encoding (gzip)"},
        {"/big", 20000, 1000, "Response too large"},
        {"/silent", 500, httpClientDefaultMaxResponseBytes, "Timeout"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        refPtr<httpClient_Request> request = requestFor(peer, r.path);
        request->timeoutMillis = r.timeoutMillis;
        request->maxResponseBytes = r.maxResponseBytes;
        const std::uint64_t before = steadyMillis();
        std::string body;
        // This overload takes the runner instead of a connection, so no row hands a connection
        // object with a failed exchange on to the next.
        EXPECT_EQ(failureText<std::exception>([&] { request->execute(body, runner); }), r.text);
        // Only a lower bound is checked: the call must not give up before its 500 ms are over,
        // while a busy machine may make it take longer.
        if (r.text == "Timeout") {
            EXPECT_GE(steadyMillis() - before, 500u);
        }
    }
}

// Records the event before it throws, since nothing after the throw would run and waitDone would
// then wait in vain. The exception carries the server's text into the client's own log line about
// the failed callback.
void throwTheText(refPtr<httpClient_Request>, const std::string& text, void* user) {
    static_cast<eventLog*>(user)->add("error " + text, true);
    throw std::runtime_error(text);
}

TEST_F(clientFixture, aServersTextInALogLineIsEscaped) {
    // Starts capturing before the connection exists, so the line cannot be written too early to be
    // seen.
    testSupport::channelCapture captured(httpClientLog());
    httpClient_ConnectionRef connection = connect();
    refPtr<httpClient_Request> request = requestFor(peer, "/forged");
    // With a single attempt the first failure is already the final one and goes to the error
    // callback.
    request->maxAttempts = 1;
    eventLog log;
    connection->queueRequest(request, onResponse, throwTheText, onProgress, &log);
    ASSERT_TRUE(log.waitDone());
    // waitDone can return while the callback is still about to throw, so the connection is removed
    // before the captured lines are read.
    runner.removeConnection(connection);
    const std::vector<testSupport::logLine> lines = captured.matching("[HTTPCLIENT] callback failed: ");
    ASSERT_EQ(lines.size(), 1u);
    // The doubled backslash stands for one in the log: the escape byte must appear as the four
    // visible characters \x1B, and the next check makes sure that the raw byte is absent.
    EXPECT_NE(lines[0].text.find("Unsupported transfer encoding (a\\x1Bb)"), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[0].text.find('\x1b'), std::string::npos);
}

TEST_F(clientFixture, failedAttemptsAreRetriedAndReportedAsProgress) {
    struct row {
        std::string path;
        int maxAttempts;
        std::vector<std::string> events;
    };
    // With one attempt, the failure is the final event. With two, the first failure is reported as
    // plain progress and the list starts again at "Connecting", so the repeat uses a new socket
    // and then runs through to the response.
    const std::vector<row> rows = {
        {"/flaky-once", 1,
         {"Connecting", "Sending request", "Reading response status", "error Premature end of stream"}},
        {"/flaky-twice", 2,
         {"Connecting", "Sending request", "Reading response status", "Premature end of stream", "Connecting",
          "Sending request", "Reading response status", "Reading response headers",
          "Reading response body (identity encoding)", "response 200 second try"}},
    };
    httpClient_ConnectionRef connection = connect();
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        refPtr<httpClient_Request> request = requestFor(peer, r.path);
        request->maxAttempts = r.maxAttempts;
        // Each row gets its own log. It has to outlive the callbacks, which hold only its address,
        // so the final event is awaited before the scope ends.
        eventLog log;
        connection->queueRequest(request, onResponse, onError, onProgress, &log);
        ASSERT_TRUE(log.waitDone());
        EXPECT_EQ(log.seen(), r.events);
    }
    // a blocking call passes the failure over and returns the later response
    refPtr<httpClient_Request> request = requestFor(peer, "/flaky-blocking");
    // One failure is allowed for: the caller sees no exception from the first attempt, only the
    // status and body of the second.
    request->maxAttempts = 2;
    int status = 0;
    std::string body;
    request->execute(status, body, connection);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "second try");
    runner.removeConnection(connection);
}

TEST_F(clientFixture, refusedConnectionsAndUserAbortCountAsAttempts) {
    // a port that was free a moment ago refuses the connection
    int closedPort = 0;
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero initialisation leaves the port at 0, which makes bind choose a free one.
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0);
        // getsockname reads the size of the buffer from this variable and writes the size of the
        // address back to it.
        socklen_t length = sizeof(where);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&where), &length);
        // The port comes in network byte order. Closing the socket afterwards leaves nobody
        // listening there, which is what makes the connection attempts fail.
        closedPort = ntohs(where.sin_port);
        ::close(s);
    }
    httpClient_ConnectionRef refusing = runner.createConnection(httpClient_Endpoint("127.0.0.1", closedPort));
    refPtr<httpClient_Request> request(new httpClient_Request("127.0.0.1", closedPort, "/"));
    request->maxAttempts = 3;
    eventLog log;
    refusing->queueRequest(request, onResponse, onError, onProgress, &log);
    ASSERT_TRUE(log.waitDone());
    // Three attempts give six events: each starts with "Connecting", the first two refusals are
    // progress, and the third is the error.
    const std::vector<std::string> refused = {"Connecting", "Connection refused", "Connecting",
                                              "Connection refused", "Connecting", "error Connection refused"};
    EXPECT_EQ(log.seen(), refused);
    runner.removeConnection(refusing);

    httpClient_ConnectionRef connection = connect();
    refPtr<httpClient_Request> aborted = requestFor(peer, "/ka");
    // Two attempts give two events, the first as progress and the second as the error. No
    // "Connecting" comes before them, so the client asks whether to continue before it opens a
    // socket.
    aborted->maxAttempts = 2;
    eventLog abortLog;
    connection->queueRequest(aborted, onResponse, onError, onProgress, refuseToContinue, &abortLog);
    ASSERT_TRUE(abortLog.waitDone());
    EXPECT_EQ(abortLog.seen(), (std::vector<std::string>{"User abort", "error User abort"}));
    runner.removeConnection(connection);
}

TEST_F(clientFixture, removingAConnectionEndsItsWaitingCalls) {
    httpClient_ConnectionRef connection = connect();
    refPtr<httpClient_Request> request = requestFor(peer, "/silent");
    request->timeoutMillis = 0; // waits for as long as the server stays silent
    // Declared before the thread that fills it through a reference; the join at the end keeps it
    // alive for as long as that thread runs.
    std::promise<std::string> outcome;
    std::thread caller([&] {
        std::string body;
        outcome.set_value(failureText<std::exception>([&] { request->execute(body, connection); }));
    });
    // Polls for at most 2000 times 5 ms, about 10 seconds, until the other thread has queued its
    // request. Removing the connection earlier would not test a call that is already waiting.
    for (int tries = 0; tries < 2000 && !connection->hasQueuedRequests(); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runner.removeConnection(connection);
    // Fetching the future this late loses nothing, since the promise keeps a value that was set
    // before.
    std::future<std::string> result = outcome.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), "Connection removed");
    caller.join();
}

// Covers the same ending as a removed connection, but through the runner's destructor, and for two
// requests queued on one connection.
TEST(httpClientRunner, destroyingTheRunnerEndsWaitingCalls) {
    scriptedPeer peer;
    // Held by pointer so that the test decides when the runner is destroyed while the requests
    // live on.
    auto runner = std::make_unique<httpClient_Runner>();
    httpClient_ConnectionRef connection = runner->createConnection(httpClient_Endpoint("127.0.0.1", peer.port()));
    refPtr<httpClient_Request> first = requestFor(peer, "/silent");
    first->timeoutMillis = 0;
    refPtr<httpClient_Request> second = requestFor(peer, "/ka");
    // Queued without callbacks, so the outcome is read from the entries of each request. The first
    // never gets an answer, which leaves the second waiting behind it.
    connection->queueRequest(first);
    connection->queueRequest(second);
    runner.reset();
    for (refPtr<httpClient_Request>* request : {&first, &second}) {
        // Pops entries until a null reference comes back and keeps the latest. Progress entries
        // may come first, so only the last one tells how the request ended.
        refPtr<httpClient_RequestResponseEntry> last;
        while (refPtr<httpClient_RequestResponseEntry> entry = (*request)->popEntry()) last = entry;
        ASSERT_TRUE(last);
        EXPECT_EQ(last->kind, httpClient_RequestResponseEntry::errorKind);
        EXPECT_EQ(last->text, "Connection removed");
    }
}

TEST(httpClientGetUrl, sendsPathAndQueryAsGiven) {
    scriptedPeer peer;
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
    struct row {
        std::string url;
        std::string requestLine;
    };
    // A plus sign in the query is sent as %20, while %26 stays escaped and so does not split the
    // value at an ampersand. The escaped CR LF also stays escaped and the colon becomes %3A, so a
    // query cannot add a header line to the request.
    const std::vector<row> rows = {
        {base + "/echo?b=1", "GET /echo?b=1 HTTP/1.1"},
        {base + "/echo?mode=updinfo&song=a+b%26c", "GET /echo?mode=updinfo&song=a%20b%26c HTTP/1.1"},
        {base + "/echo?q=%0D%0AX:1", "GET /echo?q=%0D%0AX%3A1 HTTP/1.1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.url);
        int status = 0;
        std::string body;
        httpClient_getUrl(r.url, status, body);
        EXPECT_EQ(status, 200);
        // The echoed body begins with the request line, so the text up to the first CR LF is
        // compared with the expected one.
        EXPECT_EQ(body.substr(0, body.find("\r\n")), r.requestLine);
        // The Host header carries the address alone, although the URL names a port.
        EXPECT_NE(body.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
    }
    int status = 0;
    std::string body;
    httpClient_getUrl(base, status, body);
    EXPECT_EQ(status, 404); // the path "/" has no answer of its own
}

TEST(httpClientGetUrl, refusesWhatIsNoHttpUrl) {
    struct row {
        std::string url;
        std::string text;
    };
    // The upper-case row shows that the scheme is compared with its case. The blank address is
    // refused both with and without a port.
    const std::vector<row> rows = {
        {"HTTP://127.0.0.1/", "Not an http url"},
        {"ftp://127.0.0.1/", "Not an http url"},
        {"http:///a", "Address is blank"},
        {"http://:80/a", "Address is blank"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.url);
        int status = 0;
        std::string body;
        EXPECT_EQ(failureText<std::exception>([&] { httpClient_getUrl(r.url, status, body); }), r.text);
    }
}
