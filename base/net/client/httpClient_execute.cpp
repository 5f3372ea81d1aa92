// The blocking calls of the HTTP client.

#include <stdexcept>

#include "base/net/client/httpClient_Connection.h"
#include "base/net/client/httpClient_Endpoint.h"
#include "base/net/client/httpClient_Request.h"
#include "base/net/client/httpClient_Runner.h"

// Queues the request and blocks until an error or a response entry arrives. Progress entries are
// stored in response and passed over, the next entry replacing them; on an error, response holds
// the error entry when the exception leaves.
void httpClient_Request::execute(refPtr<httpClient_RequestResponseEntry>& response,
                                 const httpClient_ConnectionRef& connection) {
    // Adds a reference to this object. If no refPtr held the request already, dropping this one
    // could bring the count to zero and delete the object during its own call.
    connection->queueRequest(refPtr<httpClient_Request>(this));
    for (;;) {
        // the request's own time limit and attempts end this wait, as does removing the connection
        entryEvent.waitForever();
        // Empties the queue at each wake-up, so entries pushed before the thread got to run are
        // all seen. A wake-up that finds nothing just waits again.
        while (refPtr<httpClient_RequestResponseEntry> entry = popEntry()) {
            response = entry;
            if (entry->kind == httpClient_RequestResponseEntry::errorKind) throw std::runtime_error(entry->text);
            if (entry->kind == httpClient_RequestResponseEntry::responseKind) return;
        }
    }
}

// The inner call returns only with a response entry, so the reference is not null below. When it
// throws, the caller's variables keep their old values.
void httpClient_Request::execute(std::string& httpVersion, int& statusCode,
                                 std::map<std::string, std::string>& responseHeaders, std::string& responseBody,
                                 const httpClient_ConnectionRef& connection) {
    refPtr<httpClient_RequestResponseEntry> response;
    execute(response, connection);
    httpVersion = response->httpVersion;
    statusCode = response->statusCode;
    responseHeaders = response->headers;
    responseBody = response->body;
}

// The status code is handed over unjudged; checking it is up to the caller.
void httpClient_Request::execute(int& statusCode, std::string& responseBody, const httpClient_ConnectionRef& connection) {
    refPtr<httpClient_RequestResponseEntry> response;
    execute(response, connection);
    statusCode = response->statusCode;
    responseBody = response->body;
}

// Drops the status code, so a caller who must tell one status from another needs a longer form.
void httpClient_Request::execute(std::string& responseBody, const httpClient_ConnectionRef& connection) {
    refPtr<httpClient_RequestResponseEntry> response;
    execute(response, connection);
    responseBody = response->body;
}

namespace {

// a connection for the one call, removed again whatever the call does
class callConnection {
public:
    // The endpoint is built first and throws when the host cannot be resolved; nothing has joined
    // the runner's list by then, so nothing needs removing.
    callConnection(httpClient_Runner& runner, const httpClient_Request& request)
        : m_runner(runner), m_connection(runner.createConnection(httpClient_Endpoint(request.hostText(), request.port()))) {}
    // Also runs when execute throws. An exception leaving a destructor would end the program, so
    // it stops here.
    ~callConnection() {
        try {
            m_runner.removeConnection(m_connection);
        } catch (...) {
            // it is in the list by construction; nothing to undo otherwise
        }
    }
    // A copy would remove the same connection a second time.
    callConnection(const callConnection&) = delete;
    callConnection& operator=(const callConnection&) = delete;
    const httpClient_ConnectionRef& get() const { return m_connection; }

private:
    // Only a reference, so the runner must outlive this object.
    httpClient_Runner& m_runner;
    httpClient_ConnectionRef m_connection;
};

} // namespace

// The connection is removed on return, but the response is counted by reference and stays valid
// for the caller.
void httpClient_Request::execute(refPtr<httpClient_RequestResponseEntry>& response, httpClient_Runner& runner) {
    callConnection connection(runner, *this);
    execute(response, connection.get());
}

void httpClient_Request::execute(std::string& httpVersion, int& statusCode,
                                 std::map<std::string, std::string>& responseHeaders, std::string& responseBody,
                                 httpClient_Runner& runner) {
    // The results are copied to the caller's variables before this object goes and removes the
    // connection.
    callConnection connection(runner, *this);
    execute(httpVersion, statusCode, responseHeaders, responseBody, connection.get());
}

void httpClient_Request::execute(int& statusCode, std::string& responseBody, httpClient_Runner& runner) {
    callConnection connection(runner, *this);
    execute(statusCode, responseBody, connection.get());
}

void httpClient_Request::execute(std::string& responseBody, httpClient_Runner& runner) {
    callConnection connection(runner, *this);
    execute(responseBody, connection.get());
}

// Starts a thread for this one call and joins it on return. The inner call has already removed its
// connection when the runner is destroyed. For many requests, passing in a shared runner saves a
// thread start and join each time.
void httpClient_Request::execute(refPtr<httpClient_RequestResponseEntry>& response) {
    httpClient_Runner runner;
    execute(response, runner);
}

void httpClient_Request::execute(std::string& httpVersion, int& statusCode,
                                 std::map<std::string, std::string>& responseHeaders, std::string& responseBody) {
    httpClient_Runner runner;
    execute(httpVersion, statusCode, responseHeaders, responseBody, runner);
}

void httpClient_Request::execute(int& statusCode, std::string& responseBody) {
    httpClient_Runner runner;
    execute(statusCode, responseBody, runner);
}

void httpClient_Request::execute(std::string& responseBody) {
    httpClient_Runner runner;
    execute(responseBody, runner);
}
