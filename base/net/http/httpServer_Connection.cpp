/*
 * Serves one client socket as a state machine whose states set up on ENTER, work on RUN and return
 * a trigger saying what to wait for. A request passes from request line and headers through the
 * listener's check to its body, plain or chunked, then to its handler and the sending of the
 * answer; after that the next request is read or the socket closed. Bytes received ahead of their
 * use stay in input, where readPosition marks what is consumed and scanFrom how far the line
 * search got. Work runs inside guarded(), which turns a thrown refusal into an answer and other
 * exceptions into a close.
 */
#include "base/net/http/httpServer_Connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/net/fsm/refCountedTimeSlicer.h"
#include "base/net/http/httpErrorAnswer.h"
#include "base/net/http/httpServer_SocketListener.h"
#include "base/threads/waitForObjects.h"
#include "base/util/fileHelpers.h"
#include "base/util/numberText.h"
#include "base/util/textHelpers.h"

namespace {

const char* const kBadRequest = "Badly formed http request";
// after a refusal, what the client still sends is dropped for this long or up to this much, so
// that the answer is not lost to a reset
const std::chrono::seconds kLingerTime(2);
const std::size_t kLingerBytes = 64 * 1024;

// a request the connection answers itself before it closes, as its text says
struct refusal : std::runtime_error {
    // The reason becomes what(); the answer is the complete raw response that guarded() passes to
    // refuse().
    refusal(const std::string& why, const std::string& answerText) : std::runtime_error(why), answer(answerText) {}
    std::string answer;
};

// Throwing lets parsing code several calls deep give up without passing an error back through each
// caller; it must therefore run inside guarded().
[[noreturn]] void badRequest(const std::string& why) { throw refusal(why, httpBadRequestAnswer(why)); }

[[noreturn]] void headTooLarge() {
    const std::string why = "The request head is larger than " + std::to_string(kHttpMaxHeadBytes) + " bytes";
    // The text holds only fixed words and a number, so it can go into the page without escaping.
    throw refusal(why, httpErrorAnswer("431 Request Header Fields Too Large", "Request Header Fields Too Large", why));
}

[[noreturn]] void bodyTooLarge(std::int64_t limit) {
    const std::string why = "The request body is larger than " + std::to_string(limit) + " bytes";
    throw refusal(why, httpErrorAnswer("413 Payload Too Large", "Payload Too Large", why));
}

[[noreturn]] void serverBusy() {
    const std::string why = "The server holds as many request bodies as it can; try again later";
    throw refusal(why, httpErrorAnswer("503 Service Unavailable", "Service Unavailable", why));
}

// room for `needed` bytes, growing by doubling but never beyond the ceiling (unless needed is);
// reserve itself may double past any ceiling, so the new buffer starts empty
void reserveWithin(std::string& text, std::size_t needed, std::size_t ceiling) {
    // With a capacity of 1000 and a ceiling of 1500, a need of 1200 reserves 1500. A need of 1600
    // reserves 1600, since the ceiling limits the doubling and not the need itself.
    if (text.capacity() >= needed) return;
    std::string grown;
    grown.reserve(std::max(needed, std::min(text.capacity() * 2, ceiling)));
    grown.append(text);
    text.swap(grown);
}

// Leading digits as atoi reads them, without overflow (a length past the largest body reads as one
// byte more than it); false for a negative length.
bool parseContentLength(const std::string& text, std::int64_t& length) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Clamped at each digit and not once at the end: after the value has reached one past the
        // largest body, further digits leave it there, however long the text is.
        value = std::min(value * 10 + (text[i] - '0'), kHttpMaxBodyBytes + 1);
    }
    // A minus sign before zero is accepted, so "-0" gives a length of 0.
    if (negative && value != 0) return false;
    length = value;
    return true;
}

// The chunk size as strtol reads it in base 16 (one past the largest body when larger); false for a
// negative size.
bool parseChunkSize(const std::string& text, std::int64_t& size) {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for a huge size.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 16);
    // This also catches a negative overflow, which strtoll returns as its smallest value; the
    // ERANGE test below is thus left with positive overflow only.
    if (value < 0) return false;
    size = errno == ERANGE ? kHttpMaxBodyBytes + 1 : std::min<std::int64_t>(value, kHttpMaxBodyBytes + 1);
    return true;
}

// what a poll for no event reports: the peer reset the connection, or it failed
bool resetOrFailed(socketOps::tSOCKET s) {
    // A poll with no events asked for still reports errors and hang-ups, and the zero timeout
    // makes it return at once. Data waiting to be read does not show here.
    pollfd watched{s, 0, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

} // namespace

// The deadline for the first head runs from construction. headDeadline is initialised from
// lastProgress and listener, so both must be declared before it in the class. If the constructor
// throws, the destructor does not run, and giving back the socket and the address is left to the
// caller.
httpServer_Connection::httpServer_Connection(socketOps::tSOCKET s, httpServer_SocketListener& owner, const std::string& peer,
                                             bool admitted)
    : socket(s), listener(owner), lastProgress(clock::now()), headDeadline(lastProgress + listener.headDeadline()),
      m_peerAddress(peer), m_admitted(admitted) {
    if (socket == socketOps::invalidSocket) {
        throw std::logic_error(
            "httpServer_Connection::httpServer_Connection(socketOps::tSOCKET, httpServer_SocketListener&) - Attempt to set nonblocking on invalid socket");
    }
    // The states call recv and send directly and count on EAGAIN when nothing can be done; a
    // blocking socket would hold up the thread that steps them.
    socketOps::setNonblockTHROW(socket, true);
}

httpServer_Connection::~httpServer_Connection() {
    closeSocket();
    // the body goes before its bytes are given back, so that the listener can return them
    request = httpServer_RequestPtr();
    releaseBody();
    // A connection that was not admitted was not counted for its address, so it must not lower
    // that count.
    if (m_admitted) listener.releaseAddress(m_peerAddress);
}

void httpServer_Connection::closeSocket() {
    // closeState and the destructor both come here. invalidSocket makes the second call do
    // nothing, and keeps a socket that was handed over from being closed.
    if (socket == socketOps::invalidSocket) return;
    socketOps::setNonblock(socket, false);
    socketOps::closeSocket(socket);
    socket = socketOps::invalidSocket;
}

// A step that changes state here also returns runAgain, because the sockets it would otherwise
// wait for belong to the state being left.
void httpServer_Connection::go(state_t next) { machineOf<trigger>(*this).transition(next); }

trigger httpServer_Connection::readingTrigger() const {
    trigger t;
    t.readSockets.push_back(socket);
    return t;
}

trigger httpServer_Connection::writingTrigger() const {
    trigger t;
    t.writeSockets.push_back(socket);
    return t;
}

trigger httpServer_Connection::busyTrigger() {
    trigger t;
    t.runAgain = true;
    return t;
}

template <class WORK>
trigger httpServer_Connection::guarded(trigger result, WORK work) {
    // result is what the state returns when work leaves it alone, usually a wait for the socket;
    // work can change it through its reference. If work throws, those changes are dropped for a
    // busy trigger, so that the state chosen in the handler runs without waiting for the client.
    try {
        work(result);
        return result;
    } catch (const refusal& refused) {
        refuse(refused.answer);
        return busyTrigger();
    } catch (...) {
        // the client gets no answer; errorState closes the socket
        go(&httpServer_Connection::errorState);
        return busyTrigger();
    }
}

void httpServer_Connection::refuse(const std::string& answer) {
    // The request object is made on entering readRequestLineState; a failure before that has
    // nowhere to store an answer.
    if (!request.get()) {
        go(&httpServer_Connection::errorState);
        return;
    }
    request->response() = answer;
    // Part of the refused request may be unread or still on its way, and must not be parsed as a
    // new request. sendResponseState therefore goes on to lingerState and not to the next request
    // line.
    closeAfterAnswer = true;
    go(&httpServer_Connection::sendResponseState);
}

void httpServer_Connection::reserveBody(std::int64_t bytes) {
    if (bytes <= 0) return;
    // serverBusy() throws before reservedBody grows, so releaseBody() gives back exactly what the
    // listener granted. A chunked body comes here once per chunk and the amounts add up.
    if (!listener.reserveBodyBytes(bytes)) serverBusy();
    reservedBody += bytes;
}

void httpServer_Connection::releaseBody() {
    if (reservedBody == 0) return;
    listener.releaseBodyBytes(reservedBody);
    // Set to zero because the release is asked for both at the start of a request and in the
    // destructor; the same bytes must not be given back twice.
    reservedBody = 0;
}

httpServer_Connection::clock::time_point httpServer_Connection::dueAt() const {
    switch (phase) {
    case phaseHead:
        return headDeadline;
    case phaseHeld:
        return holdUntil;
    case phaseLinger:
        return lingerUntil;
    case phaseAnswer:
        // the application or a callback answers; the runner's own wakes cover a callback
        return clock::time_point::max();
    default:
        // This covers the body and send phases. Their limit runs from the last progress and moves
        // on with the transfer, while the head, hold and linger phases end at a fixed time.
        return lastProgress + std::chrono::milliseconds(listener.idleTimeoutMs());
    }
}

std::size_t httpServer_Connection::heldBytes() const {
    // The buffers count with their capacity, since that is the memory taken even after their
    // content has shrunk. headBytes stands in for the stored headers and parameters.
    return input.capacity() + headBytes + (request.get() ? request->body().capacity() : 0);
}

void httpServer_Connection::noteHeld() { listener.noteConnectionBytes(heldBytes()); }

// Makes at most one recv and returns nothing: new bytes show as growth of target, an end of stream
// or a failure as a flag. Callers use the data first and look at the flags afterwards, so bytes
// that arrived before a close are not lost.
void httpServer_Connection::receiveInto(std::string& target, std::size_t most, std::size_t ceiling) {
    const std::size_t want = std::min(most, kHttpReceiveBytes);
    if (want == 0) return;
    // a step that finds nothing to read allocates nothing
    char buffer[kHttpReceiveBytes];
    const ssize_t count = ::recv(socket, buffer, want, 0);
    const int error = errno;
    if (count > 0) {
        reserveWithin(target, target.size() + static_cast<std::size_t>(count), ceiling);
        target.append(buffer, static_cast<std::size_t>(count));
        // Within a receive only bytes that arrived count as progress; a wake that brings nothing
        // does not put off the idle limit.
        noteProgress();
        noteHeld();
    } else if (count == 0) {
        peerClosed = true;
    } else if (error != EAGAIN && error != EWOULDBLOCK && error != EINPROGRESS) {
        // Reached for real failures only. EAGAIN and its like mean that nothing has arrived yet;
        // they set no flag, and the caller waits for the socket again.
        receiveFailed = true;
        receiveError = error;
    }
}

void httpServer_Connection::receive() {
    // This can shift the content of input, so a position found before the call may no longer hold;
    // readLine() searches again after it.
    dropConsumed();
    // Input holds a partial line, which never exceeds what the head has left, and one read; so
    // the head's fields and its input together stay within the head limit and one read.
    const std::size_t ceiling = headAllowance() + kHttpReceiveBytes;
    // The allowance shrinks as head lines are counted, so a buffer that fitted under the ceiling
    // earlier can be above it now.
    if (input.capacity() > ceiling) input.shrink_to_fit();
    receiveInto(input, kHttpReceiveBytes, ceiling);
}

void httpServer_Connection::dropConsumed() {
    if (readPosition == 0) return;
    const std::size_t consumed = static_cast<std::size_t>(readPosition);
    input.erase(0, consumed);
    // With 100 bytes consumed and scanFrom at 150, the search goes on at 50 in the shortened
    // buffer. A scanFrom inside the consumed part starts again at 0.
    scanFrom = scanFrom > consumed ? scanFrom - consumed : 0;
    readPosition = 0;
}

void httpServer_Connection::throwIfIdle() const {
    if (clock::now() - lastProgress > std::chrono::milliseconds(listener.idleTimeoutMs())) {
        throw std::runtime_error("Connection idle");
    }
}

void httpServer_Connection::throwIfHeadLate() const {
    // a deadline, not an idle timer: a client trickling its head keeps no connection
    if (clock::now() >= headDeadline) throw std::runtime_error("Request head not complete in time");
}

// Finds the next CRLF from readPosition on and stores its index in lineEnd, leaving the line for
// the caller to consume. False means that no whole line is here yet, and the caller should wait
// for the socket. A line that cannot fit the allowance throws: as too large a head when inHead is
// set, as too large a body for a chunk size line.
bool httpServer_Connection::readLine(std::size_t& lineEnd, std::size_t allowance, bool inHead) {
    auto tooLong = [this, inHead]() {
        if (inHead) headTooLarge();
        bodyTooLarge(listener.maxBodyBytes());
    };
    auto findLine = [this, &lineEnd]() {
        const std::size_t position = static_cast<std::size_t>(readPosition);
        if (scanFrom < position) scanFrom = position;
        // Starting at scanFrom spares the bytes searched on earlier calls, so a long line arriving
        // in small pieces is not scanned from its start each time.
        const std::size_t found = input.find("\r\n", scanFrom);
        if (found == std::string::npos) {
            // the CR may be the last byte so far
            scanFrom = input.size() > position ? input.size() - 1 : position;
            return false;
        }
        lineEnd = found;
        return true;
    };
    // what is buffered is used before anything more is read, or a close noticed
    if (!findLine()) {
        if (unconsumed() >= allowance) tooLong();
        receive();
        if (receiveFailed) throw std::runtime_error(socketOps::errorText(receiveError));
        if (!findLine()) {
            // a partial line as long as the allowance cannot end within it
            if (unconsumed() >= allowance) tooLong();
            // Tested only after the second search, so that a last line arriving together with the
            // close is still used.
            if (peerClosed) throw std::runtime_error("Premature end of stream");
            return false;
        }
    }
    // The CRLF counts too: with readPosition at 0 and the CR at index 98, the line takes 100 bytes
    // and just fits an allowance of 100.
    if (lineEnd + 2 - static_cast<std::size_t>(readPosition) > allowance) tooLong();
    return true;
}

void httpServer_Connection::countHead(std::size_t bytes) {
    // The total mixes the length of consumed lines with a fixed charge for each new header name
    // and query piece, so a head of many tiny entries reaches the limit as well as one of long
    // lines.
    headBytes += bytes;
    if (headBytes > kHttpMaxHeadBytes) headTooLarge();
}

void httpServer_Connection::consumeHeadLine(std::size_t lineEnd) {
    // Counted before it is consumed, because the length is measured from readPosition, which
    // consumeLine() moves.
    countHead(lineEnd + 2 - static_cast<std::size_t>(readPosition));
    consumeLine(lineEnd);
}

void httpServer_Connection::consumeLine(std::size_t lineEnd) {
    // lineEnd is the index of the CR, so the next line begins two bytes further on.
    readPosition = lineEnd + 2;
    scanFrom = static_cast<std::size_t>(readPosition);
}

std::size_t httpServer_Connection::takeBufferedBody(std::uint64_t most, std::size_t ceiling) {
    // With 500 bytes buffered and 300 asked for, 300 move into the body and 200 stay in input for
    // whatever follows. The socket is not touched.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(most, unconsumed()));
    if (count > 0) {
        std::string& body = request->body();
        reserveWithin(body, body.size() + count, ceiling);
        body.append(input, static_cast<std::size_t>(readPosition), count);
        readPosition += count;
        scanFrom = static_cast<std::size_t>(readPosition);
    }
    if (unconsumed() == 0 && input.capacity() > kHttpReceiveBytes) {
        // the head's buffer is not kept beside the body
        std::string().swap(input);
        readPosition = 0;
        scanFrom = 0;
    }
    return count;
}

void httpServer_Connection::storeHeaderLine(const std::string& line) {
    // Splits at the first colon only: "Host: a:80" is stored as "host" with the value "a:80".
    // Names are kept in lower case, which is how the lookups in this code spell them.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) badRequest(kBadRequest);
    const std::string name = toLower(stripWhitespace(line.substr(0, colon)));
    // The entry charge falls due only for a name new to the map; a repeated name replaces the
    // value and costs just the length of its line.
    if (request->headers.find(name) == request->headers.end()) countHead(kHttpEntryBytes);
    request->headers[name] = stripWhitespace(line.substr(colon + 1));
}

trigger httpServer_Connection::startState(const message_t& m) {
    trigger t = busyTrigger();
    // The first request goes through the ENTER set-up of readRequestLineState in the same way as
    // later ones on this connection.
    if (m.kind == message_t::RUN) go(&httpServer_Connection::readRequestLineState);
    return t;
}

void httpServer_Connection::parseRequestLine(const std::string& line) {
    const std::size_t firstSpace = line.find(' ');
    if (firstSpace == std::string::npos) badRequest(kBadRequest);
    // "GET /a HTTP/1.1" gives "GET", "/a" and "HTTP/1.1"; further spaces stay in the version.
    const std::size_t secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string::npos) badRequest(kBadRequest);
    request->method = line.substr(0, firstSpace);
    request->uri = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    request->version = line.substr(secondSpace + 1);

    const std::string& uri = request->uri;
    // Two spaces in a row give an empty URI, which has to be refused before its first character is
    // looked at.
    if (uri.empty()) badRequest("Badly formed http request. Request URI empty");
    std::string path;
    if (uri[0] == '/') {
        path = uri;
    } else {
        const std::size_t scheme = uri.find("://");
        if (scheme == std::string::npos) badRequest("Badly formed http request. Absolute URI missing protocol specifier.");
        const std::size_t host = scheme + 3;
        if (host >= uri.size()) badRequest("Badly formed http request. URI has no host after protocol specifier");
        const std::size_t slash = uri.find('/', host);
        if (slash == std::string::npos) badRequest("Badly formed http request. There is no path.");
        path = uri.substr(slash);
    }
    request->parameters().clear();
    const std::size_t question = path.find('?');
    if (question != std::string::npos) {
        if (question + 1 < path.size()) {
            // The query "a=1&b=2" holds one '&' and is charged as two entries. A '?' at the very
            // end has no query and is charged nothing.
            const std::string query = path.substr(question + 1);
            // every piece becomes a pair: counted before any is made
            countHead((static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1) * kHttpEntryBytes);
            parseQueryString(query, request->parameters());
        }
        // Handlers are looked up by the path without its query; request->uri keeps the whole text.
        path.erase(question);
    }
    request->path = path;
}

trigger httpServer_Connection::readRequestLineState(const message_t& m) {
    // readPosition stays at 0 until the request line is whole, so a stop here also ends a
    // connection with part of a line buffered. After an answer it can still be above 0; ENTER then
    // drops the used bytes first, and the next step sees the stop.
    if (stopFlag && readPosition == 0) {
        trigger done;
        done.finished = true;
        return done;
    }
    if (m.kind == message_t::ENTER) {
        return guarded(busyTrigger(), [this](trigger&) {
            request = httpServer_RequestPtr(new httpServer_RequestEntry());
            // the last request's body is gone with its entry (unless the application still holds it)
            releaseBody();
            phase = phaseHead;
            headComplete = false;
            // This also limits the wait between two requests on one connection: the whole next
            // head has to arrive in this time, not just its first byte.
            headDeadline = clock::now() + listener.headDeadline();
            verdict = httpHeadVerdict();
            socketOps::peerAddress(socket, request->peer);
            socketOps::localAddress(socket, request->m_local);
            // bytes of a following request stay: only what the last one consumed goes
            dropConsumed();
            // a connection waiting for its next request keeps no buffer
            if (input.empty()) std::string().swap(input);
            scanFrom = 0;
            headBytes = 0;
            chunkedBytes = 0;
            chunkRemaining = 0;
            callbackRepeats = 0;
        });
    }
    if (m.kind != message_t::RUN) return readingTrigger();
    return guarded(readingTrigger(), [this](trigger& t) {
        // Being late is a plain exception and no refusal, so guarded() closes the connection
        // without an answer.
        throwIfHeadLate();
        std::size_t lineEnd = 0;
        if (!readLine(lineEnd, headAllowance(), true)) return;
        t.runAgain = true;
        // Copied out first, while readPosition still marks the start of the line.
        const std::string line = lineAt(lineEnd);
        consumeHeadLine(lineEnd);
        parseRequestLine(line);
        go(&httpServer_Connection::readHeaderLineState);
    });
}

trigger httpServer_Connection::readHeaderLineState(const message_t& m) {
    if (m.kind == message_t::ENTER) {
        request->headers.clear();
        return busyTrigger();
    }
    if (m.kind != message_t::RUN) return readingTrigger();
    return guarded(readingTrigger(), [this](trigger& t) {
        throwIfHeadLate();
        std::size_t lineEnd = 0;
        // Works through all the lines already buffered in one step; when a partial line is left,
        // the trigger keeps waiting for the socket.
        while (readLine(lineEnd, headAllowance(), true)) {
            // A CRLF directly at readPosition is the empty line that ends the head.
            if (lineEnd == readPosition) {
                consumeHeadLine(lineEnd);
                t.runAgain = true;
                headArrived();
                return;
            }
            const std::string line = lineAt(lineEnd);
            storeHeaderLine(line);
            consumeHeadLine(lineEnd);
        }
    });
}

void httpServer_Connection::headArrived() {
    headComplete = true;
    verdict = listener.checkHead(request);
    // The delay applies to a go-ahead as well as to a refusal. The verdict stays in its member
    // meanwhile, and holdState acts on it when the time is up.
    if (verdict.delay > clock::duration::zero()) {
        holdUntil = clock::now() + verdict.delay;
        go(&httpServer_Connection::holdState);
        return;
    }
    afterVerdict();
}

void httpServer_Connection::afterVerdict() {
    // a refused request's body is never read
    if (!verdict.proceed) {
        refuse(verdict.refusal);
        return;
    }
    startBody();
}

void httpServer_Connection::startBody() {
    // An unsupported coding is reported by throwing, so this must run inside guarded(), as both
    // ways into afterVerdict() do. For a chunked request the Content-Length header is not
    // consulted.
    auto coding = request->headers.find("transfer-encoding");
    if (coding == request->headers.end() || toLower(coding->second) == "identity") {
        go(&httpServer_Connection::readBodyState);
    } else if (toLower(coding->second) == "chunked") {
        go(&httpServer_Connection::readBodyChunkedState);
    } else {
        badRequest("Unsupported transfer encoding (" + coding->second + ")");
    }
}

trigger httpServer_Connection::holdState(const message_t& m) {
    if (m.kind == message_t::ENTER) phase = phaseHeld;
    // nothing is read meanwhile: the answer waits, the runner does not. Only a reset wakes it, and a
    // reset peer's connection goes at once instead of holding its place until the answer was due.
    trigger held;
    held.watchSockets.push_back(socket);
    if (m.kind != message_t::RUN) return held;
    if (resetOrFailed(socket)) {
        go(&httpServer_Connection::errorState);
        return busyTrigger();
    }
    if (clock::now() < holdUntil) return held;
    // Takes up the verdict that headArrived() stored. It needs guarded(), since starting the body
    // can throw a refusal.
    return guarded(busyTrigger(), [this](trigger&) { afterVerdict(); });
}

trigger httpServer_Connection::readBodyState(const message_t& m) {
    if (m.kind == message_t::ENTER) {
        phase = phaseBody;
        return guarded(busyTrigger(), [this](trigger&) {
            request->body().clear();
            request->contentLength = 0;
            auto length = request->headers.find("content-length");
            if (length != request->headers.end() && !parseContentLength(length->second, request->contentLength)) {
                badRequest(kBadRequest);
            }
            // Judged by the announced length, before any of the body is reserved or received.
            if (request->contentLength > listener.maxBodyBytes()) bodyTooLarge(listener.maxBodyBytes());
            // The whole length is reserved at once, so a body that has begun to arrive is not
            // refused later for want of room.
            reserveBody(request->contentLength);
        });
    }
    if (m.kind != message_t::RUN) return readingTrigger();
    return guarded(readingTrigger(), [this](trigger& t) {
        const std::uint64_t expected = static_cast<std::uint64_t>(request->contentLength);
        std::string& body = request->body();
        // exactly the announced length: what follows belongs to the next request
        takeBufferedBody(expected - body.size(), static_cast<std::size_t>(expected));
        // With 1000 bytes announced and 300 taken from the buffer, the receive asks for no more
        // than 700, so the start of a following request cannot end up in this body.
        if (body.size() < expected) {
            throwIfIdle();
            receiveInto(body, static_cast<std::size_t>(expected - body.size()), static_cast<std::size_t>(expected));
        }
        // Checked before the flags below: a client that closes after its last byte has still sent
        // a whole request. A length of 0 completes here without waiting for the socket.
        if (body.size() >= expected) {
            t.runAgain = true;
            go(&httpServer_Connection::requestCompleteState);
            return;
        }
        if (receiveFailed) throw std::runtime_error(socketOps::errorText(receiveError));
        if (peerClosed) throw std::runtime_error("Premature socket close");
    });
}

trigger httpServer_Connection::readBodyChunkedState(const message_t& m) {
    if (m.kind == message_t::ENTER) {
        phase = phaseBody;
        // Cleared here and not in the size state, which is entered anew for each chunk while the
        // body keeps growing.
        request->body().clear();
    }
    if (m.kind == message_t::RUN) {
        return guarded(busyTrigger(), [this](trigger&) { go(&httpServer_Connection::readBodyChunkedSizeState); });
    }
    return busyTrigger();
}

trigger httpServer_Connection::readBodyChunkedSizeState(const message_t& m) {
    if (m.kind == message_t::ENTER) {
        request->contentLength = 0;
        return busyTrigger();
    }
    if (m.kind != message_t::RUN) return readingTrigger();
    return guarded(readingTrigger(), [this](trigger& t) {
        throwIfIdle();
        // a size line, extensions included, counts against the body, and is never longer than
        // what the head has left
        const std::int64_t limit = listener.maxBodyBytes();
        const std::size_t bodyLeft = static_cast<std::size_t>(std::max<std::int64_t>(limit - chunkedBytes, 0));
        std::size_t lineEnd = 0;
        if (!readLine(lineEnd, std::min(headAllowance(), bodyLeft), false)) return;
        std::string sizeText = lineAt(lineEnd);
        // Whatever follows a semicolon is ignored: "1A;name=x" leaves "1A", which is 26 bytes.
        const std::size_t extension = sizeText.find(';');
        if (extension != std::string::npos) sizeText.erase(extension);
        std::int64_t size = 0;
        if (!parseChunkSize(stripWhitespace(sizeText), size)) badRequest(kBadRequest);
        // For the line "1A" the count rises by 4 for the line with its CRLF, then by 26 for the
        // data and 2 for the CRLF after it. These 32 bytes are what is reserved below.
        const std::int64_t before = chunkedBytes;
        chunkedBytes += static_cast<std::int64_t>(lineEnd + 2 - readPosition);
        // the data and the line end after it, before any of it is read
        if (size > 0) chunkedBytes += size + 2;
        // Tested ahead of the reservation, so that too large a body is refused as such and not as
        // a busy server, and takes nothing from the listener's total.
        if (chunkedBytes > limit) bodyTooLarge(limit);
        reserveBody(chunkedBytes - before);
        request->contentLength = size;
        chunkRemaining = static_cast<std::uint64_t>(size);
        consumeLine(lineEnd);
        t.runAgain = true;
        // A chunk of size 0 is the last one and carries no data; trailer lines or the closing
        // empty line follow it.
        go(size == 0 ? &httpServer_Connection::readBodyChunkedTrailersState : &httpServer_Connection::readBodyChunkedContentState);
    });
}

trigger httpServer_Connection::readBodyChunkedContentState(const message_t& m) {
    if (m.kind != message_t::RUN) return readingTrigger();
    return guarded(readingTrigger(), [this](trigger& t) {
        throwIfIdle();
        // The final length of a chunked body is not known in advance, so the listener's limit
        // bounds the growth of the buffer here.
        const std::size_t ceiling = static_cast<std::size_t>(listener.maxBodyBytes());
        // what has arrived is used first: a close after the last byte is no premature end
        if (chunkRemaining > 0) chunkRemaining -= takeBufferedBody(chunkRemaining, ceiling);
        if (chunkRemaining > 0) {
            std::string& body = request->body();
            // receiveInto() returns no count, so the growth of the body tells how much of the
            // chunk arrived.
            const std::size_t before = body.size();
            receiveInto(body, static_cast<std::size_t>(chunkRemaining), ceiling);
            chunkRemaining -= body.size() - before;
        }
        if (chunkRemaining == 0) {
            // the two bytes after the data are taken as the line end without looking at them
            if (unconsumed() < 2) receive();
            // With just one of the two bytes here the state is kept. chunkRemaining stays 0, so
            // the next step passes over the data part and comes straight back to this check.
            if (unconsumed() >= 2) {
                readPosition += 2;
                scanFrom = static_cast<std::size_t>(readPosition);
                t.runAgain = true;
                go(&httpServer_Connection::readBodyChunkedSizeState);
                return;
            }
        }
        if (receiveFailed) throw std::runtime_error(socketOps::errorText(receiveError));
        if (peerClosed) throw std::runtime_error("Premature end of stream");
    });
}

trigger httpServer_Connection::readBodyChunkedTrailersState(const message_t& m) {
    if (m.kind != message_t::RUN) return readingTrigger();
    return guarded(readingTrigger(), [this](trigger& t) {
        // The idle limit applies here and not headDeadline, which covers the head before the body
        // and may have passed while the body arrived.
        throwIfIdle();
        std::size_t lineEnd = 0;
        // Trailer lines are stored among the request's headers and count against the same total as
        // the head, so they only get what the head has left.
        while (readLine(lineEnd, headAllowance(), true)) {
            if (lineEnd == readPosition) {
                consumeHeadLine(lineEnd);
                t.runAgain = true;
                go(&httpServer_Connection::requestCompleteState);
                return;
            }
            const std::string line = lineAt(lineEnd);
            storeHeaderLine(line);
            consumeHeadLine(lineEnd);
        }
    });
}

trigger httpServer_Connection::requestCompleteState(const message_t& m) {
    if (m.kind == message_t::ENTER) {
        phase = phaseAnswer;
        return guarded(busyTrigger(), [this](trigger&) {
            request->response().clear();
            request->sendOffset = 0;
            // the handler found now serves the whole request, whatever the table does meanwhile
            handler = listener.lookup(request->path);
            // The default handler may itself be of the not-found kind; the switch below then ends
            // in its default branch.
            if (handler.kind == httpServer_PathHandler::KIND_NOT_FOUND) handler = listener.getDefault();
            request->code = handler.code;
        });
    }
    if (m.kind != message_t::RUN) return busyTrigger();
    return guarded(busyTrigger(), [this](trigger& t) {
        // waiting for the answer is not idleness
        noteProgress();
        switch (handler.kind) {
        case httpServer_PathHandler::KIND_APPLICATION: {
            t.runAgain = false;
            // The request is queued on the first RUN only. Later runs just check for the answer,
            // and the wait is on the response pipe, not on the client's socket.
            if (!request->queued) {
                request->queued = true;
                t.readSockets.push_back(request->responsePipe[0]);
                listener.queueRequest(request);
                return;
            }
            const int answered = waitForObject(request->responseEvent, 0);
            // 1 means answered and 0 not yet, in which case the pipe is waited for again. Any
            // other result ends the connection without an answer.
            if (answered == 1) {
                unsigned char wake = 0;
                // Takes the wake byte out of the pipe. The event has already said that the answer
                // is there, so the result of the read does not matter.
                ssize_t got = ::read(request->responsePipe[0], &wake, 1);
                (void)got;
                t.runAgain = true;
                go(&httpServer_Connection::sendResponseState);
            } else if (answered == 0) {
                t.readSockets.push_back(request->responsePipe[0]);
            } else {
                throw std::runtime_error("Event object abandonded");
            }
            return;
        }
        case httpServer_PathHandler::KIND_CALLBACK:
            if (!handler.callback) {
                request->response() = httpNotFoundAnswer();
                go(&httpServer_Connection::sendResponseState);
                return;
            }
            // True means that the callback has filled in the response; on false the same request
            // is offered to it again.
            if (handler.callback(request)) {
                callbackRepeats = 0;
                go(&httpServer_Connection::sendResponseState);
                return;
            }
            // not ready: asked again at once a few times, then at the runner's next pass, so that
            // the others are served and a stop is seen meanwhile
            if (++callbackRepeats >= kHttpCallbackRepeatsPerPass) {
                callbackRepeats = 0;
                t.runAgain = false;
            }
            return;
        case httpServer_PathHandler::KIND_FILE: {
            const uniString::utf8 fileName(handler.content);
            const std::uint64_t size = fileSize(fileName);
            // A file that is missing, empty or cannot be opened is answered as not found.
            std::FILE* file = fileExists(fileName) && size > 0 ? fileOpen(fileName, "rb") : nullptr;
            if (!file) {
                request->response() = httpNotFoundAnswer();
            } else {
                // Closes the file on each way out, also when allocating the buffer or building the
                // answer throws.
                std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
                std::vector<char> bytes(static_cast<std::size_t>(size));
                const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
                // The answer is built from the bytes actually read, so a file that shrank after
                // its size was taken does not bring unread bytes into it.
                request->response() = httpOkAnswer(bytes.data(), static_cast<unsigned long>(got), handler.contentType);
            }
            go(&httpServer_Connection::sendResponseState);
            return;
        }
        case httpServer_PathHandler::KIND_CONTENT:
            request->response() = httpOkAnswer(handler.content.data(), static_cast<unsigned long>(handler.content.size()), handler.contentType);
            go(&httpServer_Connection::sendResponseState);
            return;
        case httpServer_PathHandler::KIND_HANDOVER:
            if (handler.handoverCallback) handler.handoverCallback(request, socket);
            // The socket is given up here: with invalidSocket in its place, closeState and the
            // destructor leave the handed-over one open.
            socket = socketOps::invalidSocket;
            go(&httpServer_Connection::closeState);
            return;
        default:
            request->response() = httpNotFoundAnswer();
            go(&httpServer_Connection::sendResponseState);
            return;
        }
    });
}

trigger httpServer_Connection::sendResponseState(const message_t& m) {
    if (m.kind == message_t::ENTER) {
        phase = phaseSend;
        request->sendOffset = 0;
        // The client's idle time starts with the answer, so the time spent producing it is not
        // held against the client.
        noteProgress();
        return busyTrigger();
    }
    if (m.kind != message_t::RUN) return writingTrigger();
    return guarded(writingTrigger(), [this](trigger& t) {
        const std::string& response = request->response();
        if (request->sendOffset < response.size()) {
            throwIfIdle();
            const std::size_t remaining = response.size() - static_cast<std::size_t>(request->sendOffset);
            const int length = remaining > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(remaining);
            // MSG_NOSIGNAL makes a write to a closed peer fail with an error; otherwise SIGPIPE
            // would by default end the whole process.
            ssize_t sent = ::send(socket, response.data() + request->sendOffset, static_cast<std::size_t>(length), MSG_NOSIGNAL);
            if (sent < 0) {
                // The socket's send buffer is full; the writing trigger brings the state back when
                // there is room.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) return;
                throw std::runtime_error(socketOps::errorText(errno));
            }
            if (sent > length) throw std::runtime_error("Impossible socket send() error");
            if (sent > 0) noteProgress();
            // A partial send is normal: when 400 of 1000 bytes are taken, the next step sends the
            // remaining 600 from offset 400.
            request->sendOffset += static_cast<std::uint64_t>(sent);
            return;
        }
        t.runAgain = true;
        if (closeAfterAnswer) {
            go(&httpServer_Connection::lingerState);
            return;
        }
        // An explicit keep-alive holds for any version. Without it HTTP/1.0 closes, while other
        // versions go on to the next request unless the client asked for close.
        const bool hasConnection = request->hasHeader("connection");
        const std::string connection = hasConnection ? toLower(request->getHeader("connection")) : std::string();
        if (hasConnection && connection == "keep-alive") {
            go(&httpServer_Connection::readRequestLineState);
        } else if (request->version == "HTTP/1.0") {
            go(&httpServer_Connection::closeState);
        } else if (hasConnection && connection == "close") {
            go(&httpServer_Connection::closeState);
        } else {
            go(&httpServer_Connection::readRequestLineState);
        }
    });
}

trigger httpServer_Connection::lingerState(const message_t& m) {
    // Shutting the write side lets the client see the end of the answer while its remaining bytes
    // can still be read. Closing with unread data would make TCP send a reset, which can destroy
    // an answer still in transit.
    if (m.kind == message_t::ENTER) {
        phase = phaseLinger;
        lingerUntil = clock::now() + kLingerTime;
        lingerBytes = 0;
        ::shutdown(socket, SHUT_WR);
        return busyTrigger();
    }
    if (m.kind != message_t::RUN) return readingTrigger();
    // dropped unread into one buffer: it costs nothing to hold
    char buffer[kHttpReceiveBytes];
    // Reads until the socket is empty and then waits, as long as there is time left. An end of
    // stream, another error, the time limit or more than kLingerBytes in total leads on to
    // closing; a steady sender is stopped by the byte count, as the clock is only looked at when
    // nothing is waiting.
    for (;;) {
        const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
        if (count > 0) {
            lingerBytes += static_cast<std::size_t>(count);
            if (lingerBytes <= kLingerBytes) continue;
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && clock::now() < lingerUntil) {
            return readingTrigger();
        }
        go(&httpServer_Connection::closeState);
        return busyTrigger();
    }
}

trigger httpServer_Connection::errorState(const message_t& m) {
    // Nothing is sent to the client on this way; the state only leads on to closing.
    if (m.kind == message_t::RUN) go(&httpServer_Connection::closeState);
    return busyTrigger();
}

trigger httpServer_Connection::closeState(const message_t& m) {
    if (m.kind != message_t::RUN) return busyTrigger();
    // After a handover there is no socket left and this does nothing. The finished trigger then
    // lets the owner drop the object, whose destructor gives back the reserved body bytes and the
    // address's place.
    closeSocket();
    trigger done;
    done.finished = true;
    return done;
}
