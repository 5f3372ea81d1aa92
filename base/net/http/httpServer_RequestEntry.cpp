/*
 * Builds complete HTTP answers as text and carries a finished one back to whoever waits for the
 * request. An answer is first stored in m_response and then announced twice, through the event for
 * a waiting thread and through a pipe byte for code that watches descriptors. The entry owns both
 * pipe ends for its whole life.
 */
#include "base/net/http/httpServer_RequestEntry.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "base/util/numberText.h"

const std::string gHttpNotFoundStatusLine = "HTTP/1.0 404 Resource Not Found\r\n";
const std::string gHttpNotFoundPage =
    "<HTML><HEAD><title>Not Found</title></HEAD><BODY>Resource Not Found (Portle)</BODY></HTML>";

std::string httpOkAnswer(const char* data, unsigned long length, const std::string& contentType) {
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type:" + contentType + "\r\nContent-Length:" + toString(length) + "\r\n\r\n";
    // With length 0 data is not touched, so it may be null; the answer then ends after the blank
    // line.
    if (length) answer.append(data, length);
    return answer;
}

std::string httpNotFoundAnswer() {
    return gHttpNotFoundStatusLine + "Content-Type:text/html\r\nContent-Length:" + toString(static_cast<unsigned long>(gHttpNotFoundPage.size())) +
           "\r\n\r\n" + gHttpNotFoundPage;
}

httpServer_RequestEntry::httpServer_RequestEntry() {
    // non-blocking both ways: neither an answering thread nor the runner may ever hang on it
    if (::pipe2(responsePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        responsePipe[0] = responsePipe[1] = -1;
        throw std::runtime_error("httpServer_RequestEntry error creating response pipe");
    }
}

httpServer_RequestEntry::~httpServer_RequestEntry() {
    for (int& end : responsePipe) {
        if (end == -1) continue;
        ::shutdown(end, SHUT_RDWR);
        ::close(end);
        end = -1;
    }
}

void httpServer_RequestEntry::setResponse() {
    responseEvent.set();
    const unsigned char wake = 19;
    // The result can be ignored: if the pipe is full, unread bytes already make its read end
    // readable.
    ssize_t written = ::write(responsePipe[1], &wake, 1);
    (void)written;
}

// The text must be complete before the signal, since a woken reader may take it at once.
void httpServer_RequestEntry::setResponse(const char* data, unsigned long length, const std::string& contentType) {
    m_response = httpOkAnswer(data, length, contentType);
    setResponse();
}

void httpServer_RequestEntry::setResponse(const std::string& body, const std::string& contentType) {
    setResponse(body.data(), static_cast<unsigned long>(body.size()), contentType);
}

// The shared empty text gives the returned reference something lasting to point to. A header with
// an empty value looks the same as an absent one; hasHeader tells them apart.
const std::string& httpServer_RequestEntry::getHeader(const std::string& name) const {
    static const std::string empty;
    auto it = headers.find(name);
    return it == headers.end() ? empty : it->second;
}

bool httpServer_RequestEntry::hasHeader(const std::string& name) const { return headers.count(name) != 0; }
