#pragma once
// One accepted client of an HTTP listener: reads a request at a time, answers it as the
// listener's path table says, then waits for the next request or closes.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/net/fsm/fsm.h"
#include "base/net/fsm/refPtr.h"
#include "base/net/fsm/trigger.h"
#include "base/net/http/httpHeadCheck.h"
#include "base/net/http/httpServer_PathTable.h"
#include "base/net/http/httpServer_RequestEntry.h"
#include "base/net/sockets/socketOps.h"

class httpServer_SocketListener;

// What one client may cost, counted as bytes held: a connection never holds more than these limits
// and one read. A listener may set a lower body limit; all its connections' bodies together stay
// within kHttpServerBodyBudget.
const std::size_t kHttpMaxHeadBytes = 64 * 1024;          // request line, header and trailer lines
const std::int64_t kHttpMaxBodyBytes = 16 * 1024 * 1024;  // a body by length, or chunks with their size lines
const std::int64_t kHttpServerBodyBudget = 32 * 1024 * 1024;
const std::size_t kHttpReceiveBytes = 32768;              // one read
// what a stored header or query pair costs beyond its text, counted against the head limit
const std::size_t kHttpEntryBytes = 112;
// a callback page that is not ready is asked again at once this often, then at the next pass
const unsigned kHttpCallbackRepeatsPerPass = 8;

class httpServer_Connection {
public:
    typedef fsmMessage message_t;
    typedef trigger (httpServer_Connection::*state_t)(const message_t&);

    // admitted: the connection holds a place of its peer's address under the listener's per-address limit
    httpServer_Connection(socketOps::tSOCKET s, httpServer_SocketListener& listener, const std::string& peerAddress = std::string(),
                          bool admitted = false);
    ~httpServer_Connection();
    httpServer_Connection(const httpServer_Connection&) = delete;
    httpServer_Connection& operator=(const httpServer_Connection&) = delete;

    // finish the request under way, then end instead of waiting for another
    void requestStop() { stopFlag = true; }
    void closeSocket();
    // the buffers of the request under way: input, body and the head's fields
    std::size_t heldBytes() const;
    // true until the head of the request under way is complete (also while waiting for the next one)
    bool awaitingHead() const { return !headComplete; }
    // what a full listener may close to admit another: a head still on its way, or a held answer
    bool closableWhenFull() const { return !headComplete || phase == phaseHeld; }
    const std::string& peerAddress() const { return m_peerAddress; }
    // when the connection must be stepped even if its sockets stay quiet (max: never)
    std::chrono::steady_clock::time_point dueAt() const;

    trigger startState(const message_t& m);
    trigger readRequestLineState(const message_t& m);
    trigger readHeaderLineState(const message_t& m);
    trigger holdState(const message_t& m);
    trigger readBodyState(const message_t& m);
    trigger readBodyChunkedState(const message_t& m);
    trigger readBodyChunkedSizeState(const message_t& m);
    trigger readBodyChunkedContentState(const message_t& m);
    trigger readBodyChunkedTrailersState(const message_t& m);
    trigger requestCompleteState(const message_t& m);
    trigger sendResponseState(const message_t& m);
    trigger lingerState(const message_t& m);
    trigger errorState(const message_t& m);
    trigger closeState(const message_t& m);

private:
    typedef std::chrono::steady_clock clock;

    void go(state_t next);
    trigger readingTrigger() const;
    trigger writingTrigger() const;
    static trigger busyTrigger();
    // runs a state's work; any exception moves the connection to errorState
    template <class WORK>
    trigger guarded(trigger result, WORK work);

    // one recv of at most `most` bytes appended to the target, whose capacity stays within the ceiling
    void receiveInto(std::string& target, std::size_t most, std::size_t ceiling);
    void receive();
    void dropConsumed();
    std::size_t unconsumed() const { return input.size() - static_cast<std::size_t>(readPosition); }
    // a complete line whose bytes, CR LF included, fit the allowance; beyond it throws the refusal
    // of a head (431) or of a body (413)
    bool readLine(std::size_t& lineEnd, std::size_t allowance, bool inHead);
    std::size_t headAllowance() const { return headBytes < kHttpMaxHeadBytes ? kHttpMaxHeadBytes - headBytes : 0; }
    void countHead(std::size_t bytes);
    std::string lineAt(std::size_t lineEnd) const { return input.substr(static_cast<std::size_t>(readPosition), lineEnd - static_cast<std::size_t>(readPosition)); }
    // moves past the line and counts its bytes against the head limit
    void consumeHeadLine(std::size_t lineEnd);
    void consumeLine(std::size_t lineEnd);
    void storeHeaderLine(const std::string& line);
    // moves up to `most` buffered bytes into the body; how many it moved
    std::size_t takeBufferedBody(std::uint64_t most, std::size_t ceiling);
    void noteHeld();
    void throwIfIdle() const;
    void throwIfHeadLate() const;
    // the head is complete: the listener's check, then the body
    void headArrived();
    void afterVerdict();
    void startBody();
    // a refusal's answer goes out, then the connection closes
    void refuse(const std::string& answer);
    // counts body bytes against the listener's budget; a refusal when they do not fit
    void reserveBody(std::int64_t bytes);
    void releaseBody();
    void noteProgress() { lastProgress = clock::now(); }
    void parseRequestLine(const std::string& line);

    socketOps::tSOCKET socket;
    std::string input;
    std::uint64_t readPosition = 0;
    httpServer_RequestPtr request;
    httpServer_PathHandler handler;
    httpServer_SocketListener& listener;
    bool stopFlag = false;

    // the last receive
    bool peerClosed = false;
    bool receiveFailed = false;
    int receiveError = 0;
    std::size_t scanFrom = 0;       // where the search for the next line end resumes
    std::size_t headBytes = 0;      // request line, headers and trailers of the current request
    std::int64_t chunkedBytes = 0;  // a chunked body's data, size lines and line ends so far
    std::uint64_t chunkRemaining = 0;
    unsigned callbackRepeats = 0;   // "not ready" answers in this pass
    clock::time_point lastProgress; // a byte received or sent
    // what the connection waits for, which says when it is due without a socket event
    enum { phaseHead, phaseHeld, phaseBody, phaseAnswer, phaseSend, phaseLinger } phase = phaseHead;
    clock::time_point headDeadline; // the head under way must be complete by then
    bool headComplete = false;
    httpHeadVerdict verdict;        // the listener's decision on the head under way
    clock::time_point holdUntil;    // a held verdict takes effect then
    bool closeAfterAnswer = false;  // a refused request: its body was not read
    clock::time_point lingerUntil;  // after a refusal: how long what the client still sends is dropped
    std::size_t lingerBytes = 0;
    std::int64_t reservedBody = 0;  // counted against the listener's budget
    const std::string m_peerAddress;
    const bool m_admitted;
};
