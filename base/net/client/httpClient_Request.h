#pragma once
// One HTTP request of the client, shared by reference between the caller and the runner thread.
// A request must always be held through refPtr: the blocking calls take references to it.

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "base/net/client/httpClient_RequestResponseEntry.h"
#include "base/net/fsm/refCountBaseMT.h"
#include "base/net/fsm/refPtr.h"
#include "base/net/fsm/trigger.h"
#include "base/text/url/urlEncoding.h"
#include "base/threads/event.h"
#include "base/threads/mutex.h"

struct httpClient_Endpoint;
class httpClient_Connection;
class httpClient_Runner;
template <class T, class TRIGGER>
class refCountedTimeSlicer;

typedef refPtr<refCountedTimeSlicer<httpClient_Connection, trigger> > httpClient_ConnectionRef;

const std::uint64_t httpClientDefaultMaxResponseBytes = 64u * 1024u * 1024u;

class httpClient_Request : public refCountBaseMT {
public:
    urlRecord url;
    std::string method = "GET";
    std::int32_t maxAttempts = 1;
    std::uint32_t timeoutMillis = 30000; // 0: no limit
    std::map<std::string, std::string> headers;
    std::string body;
    // the most a response (status line, headers and body together) may take in memory
    std::uint64_t maxResponseBytes = httpClientDefaultMaxResponseBytes;

    httpClient_Request(const std::string& host, const std::string& path);
    httpClient_Request(const std::string& host, int port, const std::string& path);
    httpClient_Request(const std::string& host, int port, const std::string& requestMethod, const std::string& path);
    httpClient_Request(const urlRecord& target, const std::string& requestMethod);
    ~httpClient_Request() override = default;

    static refPtr<httpClient_Request> create(const httpClient_Endpoint& endpoint, const std::string& requestMethod,
                                             const std::string& path);

    // the bytes on the wire; throws when the method or a header would split the request
    std::string requestText() const;
    std::string hostText() const;
    int port() const;

    void pushEntry(refPtr<httpClient_RequestResponseEntry> entry);
    bool noEntries();
    refPtr<httpClient_RequestResponseEntry> popEntry();

    // The blocking calls: they wait until the response or the final failure, whose text they
    // throw as a std::runtime_error.
    void execute(refPtr<httpClient_RequestResponseEntry>& response, const httpClient_ConnectionRef& connection);
    void execute(std::string& httpVersion, int& statusCode, std::map<std::string, std::string>& responseHeaders,
                 std::string& responseBody, const httpClient_ConnectionRef& connection);
    void execute(int& statusCode, std::string& responseBody, const httpClient_ConnectionRef& connection);
    void execute(std::string& responseBody, const httpClient_ConnectionRef& connection);

    void execute(refPtr<httpClient_RequestResponseEntry>& response, httpClient_Runner& runner);
    void execute(std::string& httpVersion, int& statusCode, std::map<std::string, std::string>& responseHeaders,
                 std::string& responseBody, httpClient_Runner& runner);
    void execute(int& statusCode, std::string& responseBody, httpClient_Runner& runner);
    void execute(std::string& responseBody, httpClient_Runner& runner);

    void execute(refPtr<httpClient_RequestResponseEntry>& response);
    void execute(std::string& httpVersion, int& statusCode, std::map<std::string, std::string>& responseHeaders,
                 std::string& responseBody);
    void execute(int& statusCode, std::string& responseBody);
    void execute(std::string& responseBody);

private:
    Wexo_namespace::mutex entryMutex;
    std::deque<refPtr<httpClient_RequestResponseEntry> > entries;
    event entryEvent{false};
};
