/*
 * Queues requests for one endpoint and looks after the nonblocking socket that serves them. Every
 * queueRequest overload goes through enqueue(), which checks the request against the endpoint,
 * packs callbacks and limits into a state object and pushes that onto a locked queue. Progress is
 * reported to the front state, while abandonRequests() drains the queue with an error to each. The
 * blocking overload supplies callbacks that store outcomes as entries on the request itself.
 * Clock, receive and header helpers complete the code.
 */
#include "base/net/client/httpClient_Connection.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <stdexcept>

#include "base/net/client/httpClientLog.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "base/util/textHelpers.h"

namespace {

// These signatures prefix the exception texts of enqueue(), so a caller can tell which overload
// refused the request.
const char* const kSignatureFull =
    "refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request>, void "
    "(*)(refPtr<httpClient_Request>, refPtr<httpClient_RequestResponseEntry>, void*), void "
    "(*)(refPtr<httpClient_Request>, const std::string&, void*), void (*)(refPtr<httpClient_Request>, const "
    "std::string&, void*), bool (*)(refPtr<httpClient_Request>, void*), void*)";
const char* const kSignatureNoContinue =
    "refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request>, void "
    "(*)(refPtr<httpClient_Request>, refPtr<httpClient_RequestResponseEntry>, void*), void "
    "(*)(refPtr<httpClient_Request>, const std::string&, void*), void (*)(refPtr<httpClient_Request>, const "
    "std::string&, void*), void*)";
const char* const kSignatureBlocking =
    "refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request>)";

// Fills the continue slot for the overloads that take no such callback.
bool alwaysContinue(refPtr<httpClient_Request>, void*) { return true; }

typedef httpClient_Connection::httpClient_RequestState requestState;

// The callbacks of the blocking overload turn each outcome into an entry on the request; the kind
// tells a reader whether it is the response, progress or an error.
void blockingResponse(refPtr<httpClient_Request> request, refPtr<httpClient_RequestResponseEntry> entry, void*) {
    entry->kind = httpClient_RequestResponseEntry::responseKind;
    request->pushEntry(entry);
}

void pushTextEntry(refPtr<httpClient_Request>& request, std::uint32_t kind, const std::string& text) {
    refPtr<httpClient_RequestResponseEntry> entry(new httpClient_RequestResponseEntry());
    entry->kind = kind;
    entry->text = text;
    request->pushEntry(entry);
}

void blockingProgress(refPtr<httpClient_Request> request, const std::string& text, void*) {
    pushTextEntry(request, httpClient_RequestResponseEntry::progressKind, text);
}

void blockingError(refPtr<httpClient_Request> request, const std::string& text, void*) {
    pushTextEntry(request, httpClient_RequestResponseEntry::errorKind, text);
}

} // namespace

// --- request queue

void httpClient_Connection::requestQueue::push(const requestStateRef& state) {
    stackLock hold(m_lock);
    m_queue.push_back(state);
    m_signal.signal();
}

bool httpClient_Connection::requestQueue::empty() {
    stackLock hold(m_lock);
    return m_queue.empty();
}

httpClient_Connection::requestStateRef httpClient_Connection::requestQueue::front() {
    stackLock hold(m_lock);
    if (m_queue.empty()) throw std::logic_error("httpClient_Connection request queue is empty");
    return m_queue.front();
}

// Tests and reads under one lock. With separate empty() and front() calls another thread could pop
// in between, and front() would throw.
bool httpClient_Connection::requestQueue::peek(requestStateRef& state) {
    stackLock hold(m_lock);
    if (m_queue.empty()) return false;
    state = m_queue.front();
    return true;
}

void httpClient_Connection::requestQueue::pop() {
    stackLock hold(m_lock);
    // Popping an empty queue does nothing, unlike front(), which throws.
    if (!m_queue.empty()) m_queue.pop_front();
}

// --- connection

httpClient_Connection::httpClient_Connection(const httpClient_Endpoint& where)
    : endpoint(where), socket(socketOps::invalidSocket), connected(false) {
    // The socket has to exist before setNonblock(), which throws on an invalid one. Nothing is
    // connected yet, so connected stays false.
    createSocket();
    setNonblock(true);
}

httpClient_Connection::~httpClient_Connection() { closeSocket(); }

void httpClient_Connection::setNonblock(bool on) {
    if (socket == socketOps::invalidSocket)
        throw std::logic_error("httpClient_Connection::setNonblock() - Attempt to set nonblocking on invalid socket");
    socketOps::setNonblockTHROW(socket, on);
}

void httpClient_Connection::createSocket() {
    // Overwriting a live descriptor would leak it, so the old socket must be closed first, as
    // resetSocket() does.
    if (socket != socketOps::invalidSocket)
        throw std::logic_error(
            "httpClient_Connection::createSocket() - Attempt to create a socket when one already exists");
    socket = socketOps::createTCPSocketTHROW();
}

void httpClient_Connection::closeSocket() {
    if (socket != socketOps::invalidSocket) {
        try {
            setNonblock(false);
        } catch (...) {
            // closing goes ahead whatever the flags say
        }
        socketOps::closeSocket(socket);
    }
    connected = false;
    // Marking the socket invalid makes a second call harmless, for instance the destructor's after
    // an explicit close.
    socket = socketOps::invalidSocket;
}

void httpClient_Connection::resetSocket() {
    // Closing comes first because createSocket() refuses to run while a socket exists. The request
    // queue is not touched, so waiting requests survive the reset.
    closeSocket();
    createSocket();
    setNonblock(true);
}

void httpClient_Connection::reportProgress(const std::string& text) {
    requestStateRef state;
    // peek() has released the queue lock by the time the callback runs, so the callback may queue
    // another request on this connection.
    if (!requests.peek(state)) return;
    if (state->onProgress) state->onProgress(state->request, text, state->userData);
}

void httpClient_Connection::abandonRequests(const std::string& text) {
    requestStateRef state;
    while (requests.peek(state)) {
        // Removed before its callback runs, so a callback that throws cannot make the loop meet
        // the same state again. A request queued from inside the callback joins this queue and is
        // abandoned by the same loop.
        requests.pop();
        if (!state->onError) continue;
        // A failing callback is logged and swallowed, so the requests behind it still get their
        // error.
        try {
            state->onError(state->request, text, state->userData);
        } catch (const std::exception& e) {
            httpClientLog().error("[HTTPCLIENT] error callback failed: " + logEscape(e.what()));
        } catch (...) {
            httpClientLog().error("[HTTPCLIENT] error callback failed");
        }
    }
}

refPtr<httpClient_Request> httpClient_Connection::enqueue(refPtr<httpClient_Request> request, const char* signature,
                                                          responseCallback_t onResponse, errorCallback_t onError,
                                                          progressCallback_t onProgress,
                                                          continueCallback_t onContinue, void* userData,
                                                          bool blocking) {
    // All checks come before the state is built, so a refused request leaves the queue unchanged.
    if (!request) throw std::runtime_error(std::string(signature) + " - No request");
    if (request->hostText() != endpoint.name)
        throw std::runtime_error(std::string(signature) + " - IP host in request does not match connection object");
    if (request->port() != endpoint.port)
        throw std::runtime_error(std::string(signature) + " - IP port in request does not match connection object");
    if (m_removed.load()) throw std::runtime_error(std::string(signature) + " - Connection removed");
    requestStateRef state(new httpClient_RequestState());
    state->onResponse = onResponse;
    state->onError = onError;
    state->onProgress = onProgress;
    state->onContinue = onContinue;
    // In blocking mode the user data is the state's own address, passed as a plain pointer that
    // holds no reference and so does not keep the state alive.
    state->userData = blocking ? static_cast<void*>(state.get()) : userData;
    state->response = refPtr<httpClient_RequestResponseEntry>(new httpClient_RequestResponseEntry());
    state->request = request;
    state->attempts = 0;
    // The limits are copied at queueing time; changing them on the request afterwards does not
    // alter this state.
    state->maxAttempts = request->maxAttempts;
    state->timeoutMillis = request->timeoutMillis;
    // The push comes last because another thread may pick the state up at once and must find it
    // filled in.
    requests.push(state);
    return request;
}

refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request> request,
                                                               responseCallback_t onResponse, errorCallback_t onError,
                                                               progressCallback_t onProgress,
                                                               continueCallback_t onContinue, void* userData) {
    return enqueue(request, kSignatureFull, onResponse, onError, onProgress, onContinue, userData, false);
}

refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request> request,
                                                               responseCallback_t onResponse, errorCallback_t onError,
                                                               progressCallback_t onProgress, void* userData) {
    return enqueue(request, kSignatureNoContinue, onResponse, onError, onProgress, alwaysContinue, userData, false);
}

refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request> request) {
    // This call does not wait either: it returns the request straight away, and the outcome
    // arrives later as entries pushed onto it.
    return enqueue(request, kSignatureBlocking, blockingResponse, blockingError, blockingProgress, alwaysContinue,
                   nullptr, true);
}

// --- helpers of the states

std::uint32_t clockMillis() {
    timeval now;
    gettimeofday(&now, nullptr);
    const std::uint64_t millis =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_usec) / 1000u;
    // Keeps the low 32 bits, so the value wraps about every 49.7 days; it serves for measuring
    // intervals, not as a time of day.
    return static_cast<std::uint32_t>(millis);
}

bool timedOut(std::uint32_t& start, std::uint32_t limit) {
    const std::uint32_t now = clockMillis();
    // When the clock was set back or the counter wrapped, the wait starts afresh. With start 5000
    // and now 4000 the unsigned difference would otherwise be huge and count as a timeout at once.
    if (now < start) start = now;
    // A limit of 0 means no timeout. With start 5000 and limit 1000, 6000 is still in time and
    // 6001 is not.
    return limit != 0 && now - start > limit;
}

void receiveAvailable(socketOps::tSOCKET s, std::string& buffer, bool& error, int& errorNumber, bool& closed) {
    error = false;
    closed = false;
    errorNumber = 0;
    // One call takes at most 32768 bytes; whatever else has arrived stays in the socket for the
    // next call.
    char local[32768];
    const ssize_t got = ::recv(s, local, sizeof(local), 0);
    if (got > 0) {
        buffer.append(local, static_cast<std::size_t>(got));
    } else if (got == 0) {
        // recv returns 0 when the peer has shut down its sending side; the bytes received earlier
        // remain in the buffer.
        closed = true;
    } else {
        errorNumber = socketOps::lastError();
        // These codes mean only that nothing could be read just now. The caller then sees neither
        // error nor closed and an unchanged buffer, though errorNumber still holds the code.
        error = errorNumber != EAGAIN && errorNumber != EWOULDBLOCK && errorNumber != EINPROGRESS &&
                errorNumber != EINTR;
    }
}

// The map orders its keys case-sensitively, so its own find() would miss "content-length" when
// "Content-Length" is stored; hence the linear search. If two keys differ only in case, the first
// in map order wins. The iterator points into the caller's map and is valid only as long as that
// map is.
std::map<std::string, std::string>::const_iterator findHeaderNoCase(const std::map<std::string, std::string>& headers,
                                                                    const std::string& name) {
    const std::string wanted = toLower(name);
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (toLower(it->first) == wanted) return it;
    }
    return headers.end();
}
