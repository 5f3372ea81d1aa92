// The states through which a client connection works off its queue of requests.

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "base/net/client/httpClient_Connection.h"
#include "base/net/client/httpClientLog.h"
#include "base/text/outside/outsideText.h"
#include "base/util/textHelpers.h"

namespace {

// Works off the queued requests one at a time as a state machine: connect, send, read the status
// line, the headers, the body and, after a chunked body, the trailers, then report and return to
// idle. The request at the front of the queue carries its own buffer, parse position and clock, so
// a state picks up where the one before it stopped. Steps are small: a state does a little work
// per RUN and returns a trigger that says what to wait for. Failures while connecting, sending or
// reading are thrown, caught in failOnThrow and led to requestFailedState, which keeps the request
// at the front for another attempt or drops it.
const char* const kPremature = "Premature end of stream";
const char* const kBadlyFormed = chunkedDecoder::badlyFormed;

// Gives a throw that is no std::exception, and so has no what(), a text that still tells which
// state it came from.
std::string unknownText(const char* state, bool fullStop = false) {
    return std::string("trigger httpClient_Connection::") + state + "(const httpClient_Connection::message_t&)" +
           (fullStop ? " - Unknown exception." : " - Unknown exception");
}

bool isRun(const fsmMessage& m) { return m.kind == fsmMessage::RUN; }
bool isEnter(const fsmMessage& m) { return m.kind == fsmMessage::ENTER; }

trigger waitingOn(socketOps::tSOCKET s, bool forWriting) {
    trigger t;
    t.runAgain = false;
    (forWriting ? t.writeSockets : t.readSockets).push_back(s);
    return t;
}

trigger runningAgain() {
    trigger t;
    t.runAgain = true;
    return t;
}

// A parse position at or past the end of the buffer counts as nothing unread; the plain unsigned
// subtraction would wrap to a huge number.
std::uint64_t unread(const httpClient_Connection::httpClient_RequestState& s) {
    return s.receiveBuffer.size() > s.parsePos ? s.receiveBuffer.size() - s.parsePos : 0;
}

// a Content-Length must be a plain decimal number
std::int64_t contentLength(const std::string& text) {
    const std::string value = stripWhitespace(text);
    // Eighteen digits are at most 999999999999999999, which fits in 64 signed bits, so the sum
    // below cannot overflow. Leading zeros count towards the eighteen.
    if (value.empty() || value.size() > 18) throw std::runtime_error(kBadlyFormed);
    std::int64_t length = 0;
    for (char c : value) {
        // Signs, inner blanks and lists such as "5, 5" are refused here, so the result is never
        // negative. "120" builds up as 1, 12, 120.
        if (c < '0' || c > '9') throw std::runtime_error(kBadlyFormed);
        length = length * 10 + (c - '0');
    }
    return length;
}

// A failure in a callback is only logged; it does not change how the request ended.
void logCallbackFailure(const char* what) {
    httpClientLog().error("[HTTPCLIENT] callback failed: " + logEscape(what));
}

} // namespace

// The class has no base of its own, so this is a cast down to the machine built on top of it. It
// is valid only for objects made as that machine; on a plain httpClient_Connection the behaviour
// would be undefined.
httpClient_Connection::machine_t& httpClient_Connection::machine() { return static_cast<machine_t&>(*this); }

// Replaces the wait a state began with by an immediate further run. The next state may find its
// input already in the receive buffer, and then the socket need not become readable again: headers
// and a short body often come in one receive.
void httpClient_Connection::go(trigger& result, state_t next) {
    result.runAgain = true;
    result.readSockets.clear();
    result.writeSockets.clear();
    machine().transition(next);
}

// The text is stored before the transition because requestFailedState reads errorText as soon as
// it is entered.
void httpClient_Connection::fail(trigger& result, const std::string& text) {
    errorText = text;
    go(result, &httpClient_Connection::requestFailedState);
}

// The states throw from any depth of their helpers and rely on this to turn the throw into a
// transition. The result is passed by reference, so the failure also overwrites the socket wait
// the state had prepared.
template <class Work>
void httpClient_Connection::failOnThrow(trigger& result, const char* stateName, bool fullStop, Work&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        fail(result, e.what());
    } catch (...) {
        fail(result, unknownText(stateName, fullStop));
    }
}

// Must run inside failOnThrow, since both checks report by throwing. The user is asked first, so
// an abort wins over a timeout that is due in the same run.
void httpClient_Connection::guard(const requestStateRef& state, const char* timeText) {
    if (state->onContinue && !state->onContinue(state->request, state->userData)) throw std::runtime_error("User abort");
    if (timeText && timedOut(state->startMillis, state->timeoutMillis)) throw std::runtime_error(timeText);
}

// Counts the whole buffer, status line and headers included, not just the body. A size equal to
// the limit still passes.
void httpClient_Connection::checkBound(const requestStateRef& state) {
    if (state->receiveBuffer.size() > state->request->maxResponseBytes) throw std::runtime_error("Response too large");
}

// With errorsThrow false the caller gets the error back and can first use what has already
// arrived; the body readers need that. The size bound throws in either case.
httpClient_Connection::received httpClient_Connection::receive(const requestStateRef& state, bool errorsThrow) {
    received got;
    receiveAvailable(socket, state->receiveBuffer, got.error, got.errorNumber, got.closed);
    if (errorsThrow && got.error) throw std::runtime_error(socketOps::errorText(got.errorNumber));
    checkBound(state);
    return got;
}

trigger httpClient_Connection::startState(const message_t& m) {
    trigger t = runningAgain();
    if (isRun(m)) machine().transition(&httpClient_Connection::idleState);
    return t;
}

trigger httpClient_Connection::idleState(const message_t& m) {
    trigger t = runningAgain();
    // The queue is tested here because the states that follow take the front request without
    // asking whether there is one.
    if (isRun(m) && !requests.empty()) machine().transition(&httpClient_Connection::establishConnectionState);
    return t;
}

trigger httpClient_Connection::establishConnectionState(const message_t& m) {
    trigger t = runningAgain();
    failOnThrow(t, "establishConnectionState", false, [&] {
        requestStateRef state = requests.front();
        if (isEnter(m)) {
            // Starts the clock for the connect timeout, which is checked in
            // waitingForConnectionState.
            state->startMillis = clockMillis();
            return;
        }
        if (!isRun(m)) return;
        guard(state, nullptr);
        // A socket kept open after an earlier request is used again without a new connect.
        if (connected) {
            go(t, &httpClient_Connection::sendRequestState);
            return;
        }
        reportProgress("Connecting");
        if (socketOps::connect(socket, endpoint.address, endpoint.port) == socketOps::socketError) {
            const int error = socketOps::lastError();
            // On a non-blocking socket EINPROGRESS means that the connect has started and its
            // outcome comes later, so it is no failure.
            if (error != EINPROGRESS && error != EAGAIN) throw std::runtime_error(socketOps::errorText(error));
            go(t, &httpClient_Connection::waitingForConnectionState);
        } else {
            connected = true;
            go(t, &httpClient_Connection::sendRequestState);
        }
    });
    return t;
}

trigger httpClient_Connection::waitingForConnectionState(const message_t& m) {
    trigger t = runningAgain();
    if (!isRun(m)) return t;
    failOnThrow(t, "waitingForConnectionState", false, [&] {
        requestStateRef state = requests.front();
        guard(state, "Connect timeout");
        std::string reason;
        const int status = socketOps::checkConnect(socket, reason);
        // Status 0 is a failed connect with its reason, 2 an established one; anything else means
        // it is still pending.
        if (status == 0) throw std::runtime_error(reason);
        if (status == 2) {
            connected = true;
            go(t, &httpClient_Connection::sendRequestState);
        } else {
            // A pending connect shows its end by the socket becoming writable, hence the wait for
            // writing although nothing is sent yet.
            t = waitingOn(socket, true);
        }
    });
    return t;
}

trigger httpClient_Connection::sendRequestState(const message_t& m) {
    trigger t = waitingOn(socket, true);
    failOnThrow(t, "sendRequestState", false, [&] {
        requestStateRef state = requests.front();
        if (isEnter(m)) {
            // The clock restarts so that connecting is not charged to the exchange. The reading
            // states do not restart it, so one timeout covers sending and the entire answer.
            state->startMillis = clockMillis();
            state->requestBytes = state->request->requestText();
            // A retry enters here again with the same request state and has to send the request
            // from its first byte.
            state->sentBytes = 0;
            reportProgress("Sending request");
            return;
        }
        if (!isRun(m)) return;
        guard(state, "Timeout");
        const std::uint64_t remaining = state->requestBytes.size() - state->sentBytes;
        // Tested before sending, so the run after the last accepted byte is the one that moves on
        // to reading.
        if (remaining == 0) {
            go(t, &httpClient_Connection::readStatusLineState);
            return;
        }
        // The kernel may take only part: of 5000 bytes it accepts 3000, and the next run sends the
        // remaining 2000 from offset 3000. MSG_NOSIGNAL turns a connection closed by the peer into
        // an error code instead of a SIGPIPE, which by default ends the process.
        const ssize_t sent = ::send(socket, state->requestBytes.data() + state->sentBytes,
                                    static_cast<std::size_t>(static_cast<std::uint32_t>(remaining)), MSG_NOSIGNAL);
        if (sent < 0) {
            const int error = socketOps::lastError();
            // These errors mean "not now": sentBytes is unchanged and the trigger still waits for
            // writing, so a later run repeats the same piece.
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == EINTR) return;
            throw std::runtime_error(socketOps::errorText(error));
        }
        // Keeps sentBytes from passing the size of the request, which would make the unsigned
        // remainder of the next run wrap.
        if (static_cast<std::uint64_t>(sent) > remaining) throw std::runtime_error("Impossible socket send() error");
        state->sentBytes += static_cast<std::uint64_t>(sent);
    });
    return t;
}

trigger httpClient_Connection::readStatusLineState(const message_t& m) {
    trigger t = waitingOn(socket, false);
    failOnThrow(t, "readStatusLineState", false, [&] {
        requestStateRef state = requests.front();
        if (isEnter(m)) {
            // The buffer belongs to the request and not to the connection, so after a failed
            // attempt it may still hold part of the earlier answer.
            state->receiveBuffer.clear();
            state->parsePos = 0;
            reportProgress("Reading response status");
            return;
        }
        if (!isRun(m)) return;
        guard(state, "Timeout");
        const bool closed = receive(state, true).closed;
        if (unread(*state) == 0) {
            if (closed) throw std::runtime_error(kPremature);
            return;
        }
        const std::string& buffer = state->receiveBuffer;
        // Nothing is consumed until the whole line is there, so a line split between two receives,
        // even between CR and LF, is simply searched again from its start.
        const std::size_t lineEnd = buffer.find("\r\n", state->parsePos);
        if (lineEnd == std::string::npos) {
            if (closed) throw std::runtime_error(kPremature);
            return;
        }
        // For "HTTP/1.1 200 OK" the blanks are at 8 and 12 and the line ends at 15, giving
        // "HTTP/1.1", 200 and "OK", and parsePos becomes 17. Both blanks must lie before the line
        // end; a line that stops right after the code is badly formed.
        const std::size_t firstBlank = buffer.find(' ', state->parsePos);
        if (firstBlank == std::string::npos || firstBlank > lineEnd) throw std::runtime_error(kBadlyFormed);
        state->response->httpVersion = buffer.substr(state->parsePos, firstBlank - state->parsePos);
        state->parsePos = firstBlank + 1;
        const std::size_t secondBlank = buffer.find(' ', state->parsePos);
        if (secondBlank == std::string::npos || secondBlank > lineEnd) throw std::runtime_error(kBadlyFormed);
        state->response->statusCode = std::atoi(buffer.substr(state->parsePos, secondBlank - state->parsePos).c_str());
        state->parsePos = secondBlank + 1;
        state->response->text = buffer.substr(state->parsePos, lineEnd - state->parsePos);
        state->parsePos = lineEnd + 2;
        go(t, &httpClient_Connection::readHeaderLineState);
    });
    return t;
}

// Each complete line is stored and parsePos moved past it, so a later run resumes at the first
// unfinished line. Returning false asks for more input. If the stream closed just after a complete
// line, the caller reports the premature end on its next run, when nothing is left unread.
bool httpClient_Connection::readFieldLines(const requestStateRef& state, bool closed) {
    const std::string& buffer = state->receiveBuffer;
    for (;;) {
        if (unread(*state) == 0) return false;
        const std::size_t lineEnd = buffer.find("\r\n", state->parsePos);
        if (lineEnd == std::string::npos && closed) throw std::runtime_error(kPremature);
        // Comes before the search for a colon, because the empty line has none and would be
        // refused as badly formed.
        if (lineEnd == state->parsePos) {
            state->parsePos += 2;
            return true;
        }
        if (lineEnd == std::string::npos) return false;
        // The first colon splits the line, so values may contain further ones. A colon beyond the
        // line end belongs to later data.
        const std::size_t colon = buffer.find(':', state->parsePos);
        if (colon == std::string::npos || colon >= lineEnd) throw std::runtime_error(kBadlyFormed);
        const std::string name = stripWhitespace(buffer.substr(state->parsePos, colon - state->parsePos));
        // A repeated name overwrites the earlier value. Trailers go into the same map and can
        // replace headers in this way.
        state->response->headers[name] = stripWhitespace(buffer.substr(colon + 1, lineEnd - colon - 1));
        state->parsePos = lineEnd + 2;
    }
}

// Runs once the headers are complete. Transfer-Encoding is looked at before any length, so a
// chunked answer is read as chunks even if it also has a Content-Length.
void httpClient_Connection::chooseBodyReader(trigger& result, const requestStateRef& state) {
    const int status = state->response->statusCode;
    // these answers never carry a body, whatever their headers say
    if (state->request->method == "HEAD" || status == 204 || status == 304) {
        state->response->body.clear();
        go(result, &httpClient_Connection::requestCompleteState);
        return;
    }
    const auto& headers = state->response->headers;
    auto encoding = findHeaderNoCase(headers, "Transfer-Encoding");
    // "identity" means no encoding and falls through to the plain body. Anything but exactly
    // "chunked", such as "gzip, chunked", fails the request, as its body could not be decoded.
    if (encoding != headers.end() && toLower(encoding->second) != "identity") {
        if (toLower(encoding->second) != "chunked")
            throw std::runtime_error("Unsupported transfer encoding (" + encoding->second + ")");
        go(result, &httpClient_Connection::readBodyChunkedState);
        return;
    }
    go(result, &httpClient_Connection::readBodyState);
}

trigger httpClient_Connection::readHeaderLineState(const message_t& m) {
    trigger t = waitingOn(socket, false);
    failOnThrow(t, "readHeaderLineState", false, [&] {
        requestStateRef state = requests.front();
        if (isEnter(m)) {
            // The response object is shared by all attempts of a request, so headers of a failed
            // one must not mix with the new ones.
            state->response->headers.clear();
            reportProgress("Reading response headers");
            return;
        }
        if (!isRun(m)) return;
        guard(state, "Timeout");
        const bool closed = receive(state, true).closed;
        if (unread(*state) == 0 && closed) throw std::runtime_error(kPremature);
        if (readFieldLines(state, closed)) chooseBodyReader(t, state);
    });
    return t;
}

trigger httpClient_Connection::readBodyState(const message_t& m) {
    trigger t = waitingOn(socket, false);
    failOnThrow(t, "readBodyState", false, [&] {
        requestStateRef state = requests.front();
        if (isEnter(m)) {
            state->response->body.clear();
            const auto& headers = state->response->headers;
            auto length = findHeaderNoCase(headers, "Content-Length");
            state->haveLength = length != headers.end();
            state->length = state->haveLength ? contentLength(length->second) : 0;
            // Refuses an oversized body from its announced length, before waiting for it. The cast
            // is sound because contentLength yields no negative number.
            if (state->haveLength && static_cast<std::uint64_t>(state->length) > state->request->maxResponseBytes)
                throw std::runtime_error("Response too large");
            reportProgress("Reading response body (identity encoding)");
            return;
        }
        if (!isRun(m)) return;
        guard(state, "Timeout");
        const auto [error, closed, errorNumber] = receive(state, false);
        const std::uint64_t available = unread(*state);
        // Tested before error and closed, so a body that arrived in full is accepted even if the
        // connection broke right after it. With a length of 5 and 7 bytes unread, 5 become the
        // body. A length of 0 is met at once.
        if (state->haveLength && available >= static_cast<std::uint64_t>(state->length)) {
            // the body is exactly what the length says; the socket stays for the next request
            state->response->body = state->receiveBuffer.substr(state->parsePos, static_cast<std::size_t>(state->length));
            state->parsePos += static_cast<std::uint64_t>(state->length);
            go(t, &httpClient_Connection::requestCompleteState);
            return;
        }
        if (error || closed) {
            if (error && state->haveLength) throw std::runtime_error(socketOps::errorText(errorNumber));
            // a body cut short of its length is a failure, not a response
            if (state->haveLength) throw std::runtime_error(kPremature);
            // Without a length the end of the stream is the end of the body, and a receive error
            // is taken the same way. The socket is used up by then, hence the reset.
            state->response->body = state->receiveBuffer.substr(state->parsePos);
            state->parsePos = state->receiveBuffer.size();
            resetSocket();
            go(t, &httpClient_Connection::requestCompleteState);
        }
    });
    return t;
}

trigger httpClient_Connection::readBodyChunkedState(const message_t& m) {
    trigger t = waitingOn(socket, false);
    failOnThrow(t, "readBodyChunkedState", true, [&] {
        requestStateRef state = requests.front();
        if (isEnter(m)) {
            state->response->body.clear();
            // The decoder lives in the request state because a chunk may be spread over several
            // runs. Each attempt starts with a fresh one.
            state->chunks = chunkedDecoder(state->request->maxResponseBytes);
            reportProgress("Reading response body (chunked encoding)");
            return;
        }
        if (!isRun(m)) return;
        guard(state, "Timeout");
        const auto [error, closed, errorNumber] = receive(state, false);
        const bool ended = closed || error;
        if (unread(*state) == 0 && ended) throw std::runtime_error(kPremature);
        // Decoding comes before the check for the end of the stream, since the last chunk may
        // arrive together with the close.
        if (state->chunks.decode(state->receiveBuffer, state->parsePos, state->response->body) ==
            chunkedDecoder::status::lastChunk) {
            go(t, &httpClient_Connection::entityTrailersState);
            return;
        }
        if (ended) throw std::runtime_error(kPremature);
    });
    return t;
}

// Reads the lines after the last chunk. Without trailers the empty line follows directly and
// completes the request.
trigger httpClient_Connection::entityTrailersState(const message_t& m) {
    trigger t = waitingOn(socket, false);
    if (!isRun(m)) return t;
    failOnThrow(t, "entityTrailersState", false, [&] {
        requestStateRef state = requests.front();
        guard(state, "Timeout");
        const bool closed = receive(state, true).closed;
        if (unread(*state) == 0 && closed) throw std::runtime_error(kPremature);
        if (readFieldLines(state, closed)) go(t, &httpClient_Connection::requestCompleteState);
    });
    return t;
}

trigger httpClient_Connection::requestCompleteState(const message_t& m) {
    trigger t = runningAgain();
    if (!isRun(m)) return t;
    requestStateRef state;
    // Peeks instead of taking the front, so an empty queue leads back to idle.
    if (!requests.peek(state)) {
        go(t, &httpClient_Connection::idleState);
        return t;
    }
    // a callback that throws must neither stop the runner nor leave the request at the front
    try {
        // The request is still at the front of the queue while its callback runs; it is popped
        // further down, after the socket has been dealt with.
        if (state->onResponse) state->onResponse(state->request, state->response, state->userData);
    } catch (const std::exception& e) {
        logCallbackFailure(e.what());
    } catch (...) {
        logCallbackFailure("unknown exception");
    }
    const auto& headers = state->response->headers;
    auto connection = headers.find("Connection");
    // The server announces that it ends this connection, so the socket is reset before the next
    // request could be sent over it.
    if (connection != headers.end() && connection->second == "close") {
        try {
            resetSocket();
        } catch (const std::exception& e) {
            logCallbackFailure(e.what());
        }
    }
    requests.pop();
    go(t, &httpClient_Connection::idleState);
    return t;
}

trigger httpClient_Connection::requestFailedState(const message_t& m) {
    trigger t = runningAgain();
    // All the work is done on entering, so a failure is counted and reported once; the following
    // RUN only leads back to idle.
    if (isEnter(m)) {
        try {
            resetSocket();
        } catch (const std::exception& e) {
            // the next attempt fails on the missing socket and is counted like any other
            httpClientLog().error("[HTTPCLIENT] " + logEscape(e.what()));
        }
        requestStateRef state;
        if (!requests.peek(state)) return t;
        state->lastError = errorText;
        state->attempts += 1;
        // The failed attempt is already counted: with maxAttempts 3 the first two failures retry
        // and the third is final, with the default of 1 the first one is. A retried request stays
        // at the front, so it goes again before those queued behind it.
        const bool retry = state->attempts < state->maxAttempts;
        if (!retry) requests.pop();
        try {
            // A failure that will be retried is reported as progress; onError is called only for
            // the final one, when the request has already left the queue. The local reference
            // keeps its state alive for the call.
            if (retry && state->onProgress) state->onProgress(state->request, errorText, state->userData);
            if (!retry && state->onError) state->onError(state->request, errorText, state->userData);
        } catch (const std::exception& e) {
            logCallbackFailure(e.what());
        } catch (...) {
            logCallbackFailure("unknown exception");
        }
        return t;
    }
    if (isRun(m)) go(t, &httpClient_Connection::idleState);
    return t;
}
