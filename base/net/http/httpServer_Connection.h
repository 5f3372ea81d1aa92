#pragma once
// One accepted client of an HTTP listener: reads a request at a time, answers it as the
// listener's path table says, then waits for the next request or closes.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/net/fsm/fsm.h"
#include "base/net/fsm/refPtr.h"
#include "base/net/fsm/trigger.h"
#include "base/net/http/httpServer_PathTable.h"
#include "base/net/http/httpServer_RequestEntry.h"
#include "base/net/sockets/socketOps.h"

class httpServer_SocketListener;

// what one client may cost before authentication
const std::size_t kHttpMaxHeadBytes = 64 * 1024;          // request line and header lines
const std::int64_t kHttpMaxBodyBytes = 16 * 1024 * 1024;  // a body by length or in chunks

class httpServer_Connection {
public:
    typedef fsmMessage message_t;
    typedef trigger (httpServer_Connection::*state_t)(const message_t&);

    httpServer_Connection(socketOps::tSOCKET s, httpServer_SocketListener& listener);
    ~httpServer_Connection();
    httpServer_Connection(const httpServer_Connection&) = delete;
    httpServer_Connection& operator=(const httpServer_Connection&) = delete;

    // finish the request under way, then end instead of waiting for another
    void requestStop() { stopFlag = true; }
    void closeSocket();

    trigger startState(const message_t& m);
    trigger readRequestLineState(const message_t& m);
    trigger readHeaderLineState(const message_t& m);
    trigger readBodyState(const message_t& m);
    trigger readBodyChunkedState(const message_t& m);
    trigger readBodyChunkedSizeState(const message_t& m);
    trigger readBodyChunkedContentState(const message_t& m);
    trigger readBodyChunkedTrailersState(const message_t& m);
    trigger requestCompleteState(const message_t& m);
    trigger sendResponseState(const message_t& m);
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

    void receive();
    bool readLine(std::size_t& lineEnd, bool countsAsHead);
    std::string lineAt(std::size_t lineEnd) const { return input.substr(static_cast<std::size_t>(readPosition), lineEnd - static_cast<std::size_t>(readPosition)); }
    void consumeLine(std::size_t lineEnd);
    void storeHeaderLine(const std::string& line);
    void throwIfIdle() const;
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
    std::size_t headBytes = 0;      // request line and headers of the current request
    clock::time_point lastProgress; // a byte received or sent
};
