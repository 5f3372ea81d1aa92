/*
 * Builds requests, turns them into the text that is sent, and passes entries from the runner's
 * thread to the caller blocked in execute. The constructors only fill public fields; requestText
 * reads them when it is called, so headers, body or query set in between still count. The entry
 * queue is guarded by entryMutex, and entryEvent wakes the waiting caller.
 */
#include "base/net/client/httpClient_Request.h"

#include <cstdlib>
#include <stdexcept>

#include "base/net/client/httpClient_Endpoint.h"
#include "base/threads/stackLock.h"
#include "base/util/numberText.h"

namespace {

urlRecord makeUrl(const std::string& host, const std::string& port, const std::string& path) {
    urlRecord url;
    url.scheme = "http";
    url.host = uniString::utf8(host);
    url.port = port;
    url.path = uniString::utf8(path);
    return url;
}

// Lets through visible ASCII except the separators, which have a meaning of their own in HTTP:
// "X-Id" passes, "X Id" and "X:Id" do not.
bool isTokenByte(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    static const std::string separators = "()<>@,;:\\\"/[]?={}";
    return separators.find(static_cast<char>(c)) == std::string::npos;
}

bool isToken(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!isTokenByte(c)) return false;
    }
    return true;
}

// An empty value passes, and so do tabs and bytes above 0x7F; only line ends and NUL are refused.
bool isFieldValue(const std::string& text) {
    for (unsigned char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

} // namespace

httpClient_Request::httpClient_Request(const std::string& host, const std::string& path)
    : url(makeUrl(host, "80", path)) {
    headers["Accept"] = "*/*";
    headers["Host"] = host;
}

httpClient_Request::httpClient_Request(const std::string& host, int portNumber, const std::string& path)
    : url(makeUrl(host, toString(portNumber), path)) {
    headers["Accept"] = "*/*";
    headers["Host"] = host;
}

httpClient_Request::httpClient_Request(const std::string& host, int portNumber, const std::string& requestMethod,
                                       const std::string& path)
    : url(makeUrl(host, toString(portNumber), path)), method(requestMethod) {
    headers["Accept"] = "*/*";
    headers["Host"] = host;
}

// The target is copied whole, its query included; the other constructors leave the query empty for
// the caller to fill.
httpClient_Request::httpClient_Request(const urlRecord& target, const std::string& requestMethod)
    : url(target), method(requestMethod) {
    headers["Accept"] = "*/*";
    headers["Host"] = target.host.toStdString();
}

refPtr<httpClient_Request> httpClient_Request::create(const httpClient_Endpoint& endpoint,
                                                      const std::string& requestMethod, const std::string& path) {
    return refPtr<httpClient_Request>(new httpClient_Request(endpoint.name, endpoint.port, requestMethod, path));
}

std::string httpClient_Request::requestText() const {
    // outside text must never end a line early: the path and query are escaped, the rest checked
    if (!isToken(method)) throw std::runtime_error("httpClient_Request::requestText() - Invalid request method");
    std::string text = method + " " + urlPathAndQuery(url) + " HTTP/1.1\r\n";
    // The map yields its names in sorted order, so Accept goes out before Host whichever was set
    // first.
    for (const auto& header : headers) {
        if (!isToken(header.first) || !isFieldValue(header.second))
            throw std::runtime_error("httpClient_Request::requestText() - Invalid request header");
        text += header.first + ": " + header.second + "\r\n";
    }
    // The length is counted from the body at this moment, so a request without one sends
    // "Content-Length:0".
    text += "Content-Length:" + toString(static_cast<unsigned long long>(body.size())) + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

std::string httpClient_Request::hostText() const { return url.host.toStdString(); }

int httpClient_Request::port() const { return std::atoi(url.port.c_str()); }

void httpClient_Request::pushEntry(refPtr<httpClient_RequestResponseEntry> entry) {
    {
        stackLock hold(entryMutex);
        entries.push_back(entry);
    }
    // Set after the push, so the woken thread finds the entry, and outside the lock, so it need
    // not wait for entryMutex.
    entryEvent.set();
}

bool httpClient_Request::noEntries() {
    stackLock hold(entryMutex);
    return entries.empty();
}

// An empty queue gives a null reference, which ends the draining loop in execute.
refPtr<httpClient_RequestResponseEntry> httpClient_Request::popEntry() {
    stackLock hold(entryMutex);
    if (entries.empty()) return refPtr<httpClient_RequestResponseEntry>();
    // This reference keeps the entry alive when pop_front drops the queue's own.
    refPtr<httpClient_RequestResponseEntry> entry = entries.front();
    entries.pop_front();
    return entry;
}
