#pragma once
// One received HTTP request, shared by refPtr between the runner thread and the application,
// and the answer that travels back.

#include <cstdint>
#include <map>
#include <string>

#include "base/net/fsm/refCountBaseMT.h"
#include "base/net/fsm/refPtr.h"
#include "base/net/sockets/socketOps.h"
#include "base/text/url/urlEncoding.h"
#include "base/threads/event.h"

// "HTTP/1.0 404 Resource Not Found\r\n"
extern const std::string gHttpNotFoundStatusLine;
// the page of the not-found answer (90 bytes)
extern const std::string gHttpNotFoundPage;

// "HTTP/1.1 200 OK", Content-Type and Content-Length (no blank after the colons), then the data
std::string httpOkAnswer(const char* data, unsigned long length, const std::string& contentType);
// the status line above, Content-Type text/html, Content-Length, then the not-found page
std::string httpNotFoundAnswer();

class httpServer_RequestEntry : public refCountBaseMT {
public:
    httpServer_RequestEntry(); // "httpServer_RequestEntry error creating response pipe"
    ~httpServer_RequestEntry() override;

    // the answer in response() is complete: set the event, then one byte into the pipe
    void setResponse();
    void setResponse(const char* data, unsigned long length, const std::string& contentType);
    void setResponse(const std::string& body, const std::string& contentType);

    queryParams& parameters() { return m_parameters; }
    std::string& body() { return m_body; }
    std::string& response() { return m_response; }

    // the value under exactly that (lower-case) name, or an empty text
    const std::string& getHeader(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // the server's side of the connection the request came in on
    const socketOps::endpoint& localAddress() const { return m_local; }

    event responseEvent{false};
    int responsePipe[2] = {-1, -1};
    std::uint64_t sendOffset = 0;
    std::int64_t code = 0;
    bool queued = false;
    std::string uri;
    std::string method;
    std::string version;
    std::string path;
    std::map<std::string, std::string> headers;
    std::int64_t contentLength = 0;
    socketOps::endpoint peer;

private:
    friend class httpServer_Connection;

    std::string m_response;
    queryParams m_parameters;
    std::string m_body;
    socketOps::endpoint m_local;
};

typedef refPtr<httpServer_RequestEntry> httpServer_RequestPtr;
