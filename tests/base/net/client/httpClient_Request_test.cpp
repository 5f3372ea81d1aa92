// Request bytes, endpoints and the checks of queueing; no peer needed.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>
#include <string>

#include "base/net/client/httpClient_Connection.h"
#include "base/net/client/httpClient_Endpoint.h"
#include "base/net/client/httpClient_Request.h"
#include "base/net/client/httpClient_Runner.h"
#include "tests/support/failureText.h"

using testSupport::failureText;

namespace {

// The request is created straight into a refPtr, which shares its ownership with the queue it may
// be given to.
refPtr<httpClient_Request> makeRequest(const std::string& host, int port, const std::string& path) {
    return refPtr<httpClient_Request>(new httpClient_Request(host, port, path));
}

} // namespace

TEST(httpClientRequest, requestBytes) {
    // A row changes a default request through its function and states the exact bytes that must
    // come out, so a test case needs no code outside the table.
    struct row {
        std::string name;
        std::function<void(httpClient_Request&)> change;
        std::string expected;
    };
    // Headers go out in key order, and the length of the body follows them: x=1 gives 3 and no
    // body gives 0. In the path a space becomes %20, CR LF becomes %0D%0A and a question mark
    // becomes %3F, so the path can neither end the line nor start a query.
    const std::vector<row> rows = {
        {"defaults", [](httpClient_Request&) {},
         "GET /a HTTP/1.1\r\nAccept: */*\r\nHost: 10.0.0.5\r\nContent-Length:0\r\n\r\n"},
        {"body and method",
         [](httpClient_Request& r) {
             r.method = "POST";
             r.body = "x=1";
         },
         "POST /a HTTP/1.1\r\nAccept: */*\r\nHost: 10.0.0.5\r\nContent-Length:3\r\n\r\nx=1"},
        {"host removed, header added in key order",
         [](httpClient_Request& r) {
             // Host is an ordinary entry set by the constructor; once erased, it is not put back
             // when the text is built.
             r.headers.erase("Host");
             r.headers["Cache-Control"] = "no-cache";
         },
         "GET /a HTTP/1.1\r\nAccept: */*\r\nCache-Control: no-cache\r\nContent-Length:0\r\n\r\n"},
        {"a caller's Content-Length does not replace the real one",
         [](httpClient_Request& r) { r.headers["Content-Length"] = "99"; },
         "GET /a HTTP/1.1\r\nAccept: */*\r\nContent-Length: 99\r\nHost: 10.0.0.5\r\nContent-Length:0\r\n\r\n"},
        {"outside text in the path cannot split the line",
         [](httpClient_Request& r) { r.url.path = uniString::utf8("/a b\r\nX: y?z"); },
         "GET /a%20b%0D%0AX:%20y%3Fz HTTP/1.1\r\nAccept: */*\r\nHost: 10.0.0.5\r\nContent-Length:0\r\n\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets a new request, because the change would otherwise carry over into the next
        // row.
        refPtr<httpClient_Request> request = makeRequest("10.0.0.5", 80, "/a");
        r.change(*request);
        EXPECT_EQ(request->requestText(), r.expected);
    }
}

TEST(httpClientRequest, refusesTextThatWouldSplitTheRequest) {
    struct row {
        std::string name;
        std::function<void(httpClient_Request&)> change;
        std::string text;
    };
    // The fields are public and take any text, so the checks come when the request text is built.
    // An empty method is refused like one with a line end, and a single LF in a header value is
    // enough to be refused.
    const std::vector<row> rows = {
        {"method with a line end", [](httpClient_Request& r) { r.method = "GET / HTTP/1.1\r\nX:"; },
         "httpClient_Request::requestText() - Invalid request method"},
        {"empty method", [](httpClient_Request& r) { r.method = ""; },
         "httpClient_Request::requestText() - Invalid request method"},
        {"header value with a line end", [](httpClient_Request& r) { r.headers["X-Title"] = "a\r\nEvil: 1"; },
         "httpClient_Request::requestText() - Invalid request header"},
        {"header name with a colon", [](httpClient_Request& r) { r.headers["X:Y"] = "1"; },
         "httpClient_Request::requestText() - Invalid request header"},
        {"host with a line end", [](httpClient_Request& r) { r.headers["Host"] = "h\n"; },
         "httpClient_Request::requestText() - Invalid request header"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        refPtr<httpClient_Request> request = makeRequest("10.0.0.5", 80, "/a");
        r.change(*request);
        // The change itself must succeed; only building the text throws, and the message tells a
        // bad method from a bad header.
        EXPECT_EQ(failureText<std::exception>([&] { request->requestText(); }), r.text);
    }
}

TEST(httpClientRequest, constructorsAndEntries) {
    // The short constructor fills in port 80, a single attempt and a timeout of 30000
    // milliseconds.
    httpClient_Request byDefault("example.org", "/x");
    EXPECT_EQ(byDefault.port(), 80);
    EXPECT_EQ(byDefault.hostText(), "example.org");
    EXPECT_EQ(byDefault.headers.at("Host"), "example.org");
    EXPECT_EQ(byDefault.maxAttempts, 1);
    EXPECT_EQ(byDefault.timeoutMillis, 30000u);
    httpClient_Request withMethod("example.org", 8000, "PUT", "/y");
    EXPECT_EQ(withMethod.port(), 8000);
    EXPECT_EQ(withMethod.method, "PUT");
    // The Host header holds the bare name even when the port is not 80.
    EXPECT_EQ(withMethod.headers.at("Host"), "example.org");

    refPtr<httpClient_Request> request = makeRequest("10.0.0.5", 80, "/a");
    EXPECT_TRUE(request->noEntries());
    // Popping from an empty queue gives a null reference instead of throwing, so a caller can test
    // the result.
    EXPECT_FALSE(request->popEntry());
    for (const char* text : {"first", "second", "third"}) {
        refPtr<httpClient_RequestResponseEntry> entry(new httpClient_RequestResponseEntry());
        entry->text = text;
        request->pushEntry(entry);
    }
    // Entries come out in the order they went in. The result is used without a null check, which
    // is fine only because three were pushed above.
    for (const char* text : {"first", "second", "third"}) EXPECT_EQ(request->popEntry()->text, text);
    EXPECT_TRUE(request->noEntries());
}

TEST(httpClientEndpoint, takesDottedNamesAsAddresses) {
    struct row {
        const char* name;
        const char* address;
    };
    // Names with a dot are taken over as the address unchanged, even one that is not numeric,
    // while localhost has no dot and becomes 127.0.0.1.
    const row rows[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"1.not-an-address", "1.not-an-address"},
        {"localhost", "127.0.0.1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        httpClient_Endpoint endpoint(r.name, 81);
        EXPECT_EQ(endpoint.name, r.name);
        EXPECT_EQ(endpoint.address, r.address);
        EXPECT_EQ(endpoint.port, 81);
    }
}

TEST(httpClientConnection, queueAndSocketChecks) {
    httpClient_Runner runner;
    // The connection already has its socket after this call, which the createSocket check below
    // depends on.
    httpClient_ConnectionRef connection = runner.createConnection(httpClient_Endpoint("10.0.0.5", 80));
    struct row {
        std::string name;
        refPtr<httpClient_Request> request;
        std::string suffix;
    };
    const std::vector<row> rows = {
        {"other port", makeRequest("10.0.0.5", 8080, "/"), " - IP port in request does not match connection object"},
        {"host written differently", makeRequest("10.0.0.05", 80, "/"),
         " - IP host in request does not match connection object"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string text = failureText<std::exception>([&] { connection->queueRequest(r.request); });
        EXPECT_EQ(text, "refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request>)" +
                            r.suffix);
        // A refused request must not stay behind in the queue.
        EXPECT_FALSE(connection->hasQueuedRequests());
    }
    // A second socket is refused while the first one exists, so this check has to come before the
    // connection is removed.
    EXPECT_EQ(failureText<std::exception>([&] { connection->createSocket(); }),
              "httpClient_Connection::createSocket() - Attempt to create a socket when one already exists");

    // The reference held by the test keeps the object alive after the runner lets go of it, so the
    // checks below can still call it.
    runner.removeConnection(connection);
    // a removed connection has no socket: closing again only clears the flags
    connection->closeSocket();
    EXPECT_EQ(connection->socketOf(), socketOps::invalidSocket);
    // The socket is gone after the removal, so changing its mode must fail with a clear text
    // instead of reaching the system call.
    EXPECT_EQ(failureText<std::exception>([&] { connection->setNonblock(true); }),
              "httpClient_Connection::setNonblock() - Attempt to set nonblocking on invalid socket");
    // A second removal is an error and not a silent success; the text names the endpoint as
    // address and port.
    EXPECT_EQ(failureText<std::exception>([&] { runner.removeConnection(connection); }),
              "void httpClient_Runner::removeConnection(refPtr<refCountedTimeSlicer<httpClient_Connection, trigger> >) "
              "Connection for 10.0.0.5:80 does not exist");
    // Host and port match this time, so the removal is the only reason left for the refusal.
    EXPECT_EQ(failureText<std::exception>([&] { connection->queueRequest(makeRequest("10.0.0.5", 80, "/")); }),
              "refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request>) - Connection "
              "removed");
}
