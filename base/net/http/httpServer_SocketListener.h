#pragma once
// One listening socket of an HTTP server: its path table, address filter, request queue and
// the connections it has accepted. Always made as a refCountedTimeSlicer and held by refPtr.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/net/fsm/fsm.h"
#include "base/net/fsm/refCountedTimeSlicer.h"
#include "base/net/fsm/refPtr.h"
#include "base/net/fsm/trigger.h"
#include "base/net/guard/addressLimit.h"
#include "base/net/guard/countedLine.h"
#include "base/net/http/httpServer_Connection.h"
#include "base/net/http/httpServer_PathTable.h"
#include "base/net/http/httpServer_RequestEntry.h"
#include "base/net/sockets/socketOps.h"
#include "base/threads/event.h"
#include "base/threads/mutex.h"

// true when every one of the four parts of the pattern is "*" or equals the address's part;
// throws on an address or pattern that is not four dot-separated parts
bool addressMatchesPattern(const std::string& address, const std::string& pattern);

// at most this many connections per listener; a further client takes the place of one still waiting
// for a head or for its held answer (pickEviction's choice), or is closed at once when there is none
const std::size_t kHttpMaxConnections = 256;
// connections the kernel may hold for the listener before it is stepped: a burst of connects
// (a flood among them) must not crowd out a client's SYN (the kernel caps it at somaxconn)
const int kHttpListenBacklog = 1024;

// The path table comes first: the application registers its paths on the listener itself.
class httpServer_SocketListener : public httpServer_PathTable {
public:
    typedef fsmMessage message_t;
    typedef trigger (httpServer_SocketListener::*state_t)(const message_t&);
    typedef refPtr<refCountedTimeSlicer<httpServer_Connection, trigger> > connectionPtr;
    typedef std::chrono::steady_clock clock;

    httpServer_SocketListener(const socketOps::endpoint& where, const std::vector<std::string>& whiteList,
                              const std::vector<std::string>& blackList);
    httpServer_SocketListener(int port, const std::string& address, const std::vector<std::string>& whiteList,
                              const std::vector<std::string>& blackList);
    ~httpServer_SocketListener();
    httpServer_SocketListener(const httpServer_SocketListener&) = delete;
    httpServer_SocketListener& operator=(const httpServer_SocketListener&) = delete;

    const socketOps::endpoint& endpoint() const { return m_endpoint; }

    void createSocket();
    void setNonblock(bool on);
    void closeSocket();
    void recreateSocket();
    void localAddress(socketOps::endpoint& local) const;

    bool isWhiteListed(const socketOps::endpoint& peer);
    bool isBlackListed(const socketOps::endpoint& peer);

    void queueRequest(const httpServer_RequestPtr& request);
    httpServer_RequestPtr popRequest();
    bool requestQueueEmpty();
    event& requestEvent() { return m_requestEvent; }

    // set by the runner when the listener is added
    void setIdleTimeoutMs(std::uint32_t ms) { m_idleTimeoutMs = ms; }
    std::uint32_t idleTimeoutMs() const { return m_idleTimeoutMs; }
    void setHeadDeadlineMs(std::uint32_t ms) { m_headDeadline = std::chrono::milliseconds(ms); }
    std::chrono::milliseconds headDeadline() const { return m_headDeadline; }
    // true while the runner must not sleep without limit: connections to time, a retry to make
    bool wantsTimedWake() const;
    // the earliest time something of the listener is due without a socket event (max: none)
    clock::time_point nextWake() const;

    // set by the runner before the socket opens: at most this many open connections from one
    // address (0: no limit); one more is closed at once
    void setConnectionsPerAddress(std::size_t most);
    // a connection admitted under that limit gives its place back
    void releaseAddress(const std::string& address);

    // the largest body a request may bring (at most kHttpMaxBodyBytes); larger ones get 413
    void setMaxBodyBytes(std::int64_t bytes);
    std::int64_t maxBodyBytes() const { return m_maxBodyBytes; }
    // runner thread: the bodies of all connections together stay within kHttpServerBodyBudget
    bool reserveBodyBytes(std::int64_t bytes);
    void releaseBodyBytes(std::int64_t bytes);
    std::int64_t bodyBytesHeld() const { return m_bodyBytesHeld.load(std::memory_order_relaxed); }

    // decides on every request once its head is complete; without one every request proceeds
    void setHeadCheck(const httpHeadCheck& check);
    httpHeadVerdict checkHead(const httpServer_RequestPtr& request);
    // runner thread only
    std::size_t connectionCount() const { return connections.size(); }
    // the most bytes one connection has held at a time; written by the runner thread only
    void noteConnectionBytes(std::size_t bytes) {
        if (bytes > m_peakConnectionBytes.load(std::memory_order_relaxed)) m_peakConnectionBytes.store(bytes, std::memory_order_relaxed);
    }
    std::size_t peakConnectionBytes() const { return m_peakConnectionBytes.load(std::memory_order_relaxed); }

    trigger startState(const message_t& m);
    trigger acceptWaitState(const message_t& m);
    trigger errorState(const message_t& m);
    trigger closingState(const message_t& m);
    void stepConnections(trigger& result);

private:
    void go(state_t next);
    static trigger busyTrigger();
    bool matchesAny(const std::list<std::string>& patterns, const socketOps::endpoint& peer);
    // accepts at most one client; false when none was waiting; resource shortages pause accepting
    // instead of failing
    bool acceptOne(trigger& result);
    void noteResourceShortage(int error);
    // full: closes the connection pickEviction chooses; false when none waits for a head or a held answer
    bool makeRoom();
    // the once-a-minute lines of clients closed at once
    void noteTurnedAway(const std::string& key, const std::string& text);
    // gives freed bodies' memory back to the system once enough was freed
    void trimFreedMemory();

    socketOps::endpoint m_endpoint;
    socketOps::tSOCKET socket = socketOps::invalidSocket;
    Wexo_namespace::mutex filterLock;
    std::list<std::string> whiteList;
    std::list<std::string> blackList;
    Wexo_namespace::mutex queueLock;
    std::deque<httpServer_RequestPtr> requestQueue;
    event m_requestEvent{false};
    Wexo_namespace::mutex headCheckLock;
    httpHeadCheck m_headCheck;
    // before the connections, which give their bytes back as they go
    std::int64_t m_maxBodyBytes = kHttpMaxBodyBytes;
    // written by the runner only; atomic so that a watcher may read it
    std::atomic<std::int64_t> m_bodyBytesHeld{0};
    std::int64_t m_freedSinceTrim = 0;
    std::unique_ptr<addressLimit> m_perAddress;
    countedLine m_refusalLines;
    std::vector<connectionPtr> connections;

    std::uint32_t m_idleTimeoutMs = 60000;
    std::chrono::milliseconds m_headDeadline{10000};
    std::atomic<std::size_t> m_peakConnectionBytes{0};
    bool inErrorState = false;
    clock::time_point retryAt;       // errorState: the next attempt to re-create the socket
    clock::time_point acceptPausedUntil; // out of descriptors or memory: accept nothing until then
    bool shortageLogged = false;
    clock::time_point shortageLoggedAt;
};

typedef refCountedTimeSlicer<httpServer_SocketListener, trigger> httpServer_Listener;
typedef refPtr<httpServer_Listener> httpServer_ListenerPtr;
