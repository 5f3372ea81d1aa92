#pragma once
// An HTTP server: one thread and one poll loop serving any number of listeners and all
// their connections.

#include <cstdint>
#include <string>
#include <vector>

#include "base/net/fsm/refPtr.h"
#include "base/net/fsm/trigger.h"
#include "base/net/http/httpServer_SocketListener.h"
#include "base/net/sockets/socketOps.h"
#include "base/threads/mutex.h"
#include "base/threads/thread.h"

struct httpServer_RunnerSettings {
    std::uint32_t shutdownTimeout = 5000000; // microseconds the shutdown phase may last
    std::uint32_t idleTimeoutMs = 60000;     // a connection without progress this long is closed
    std::uint32_t headDeadlineMs = 10000;    // a request head must be complete this long after it may begin
    std::size_t connectionsPerAddress = 0;   // at most this many open connections from one address (0: any)
    std::int64_t maxBodyBytes = kHttpMaxBodyBytes; // the largest request body (413 beyond)
};

class httpServer_Runner {
public:
    explicit httpServer_Runner(const httpServer_RunnerSettings& settings = httpServer_RunnerSettings());
    // stops the thread first; a derived class whose members the callbacks use calls stop() itself
    virtual ~httpServer_Runner();
    httpServer_Runner(const httpServer_Runner&) = delete;
    httpServer_Runner& operator=(const httpServer_Runner&) = delete;

    // Ends the thread after the shutdown phase; once stopped the runner serves nothing.
    void stop();

    // none of these may be called on the runner thread (from a callback)
    httpServer_ListenerPtr createListener(const socketOps::endpoint& where, const std::vector<std::string>& whiteList,
                                          const std::vector<std::string>& blackList);
    httpServer_ListenerPtr createListener(int port, const std::string& address, const std::vector<std::string>& whiteList,
                                          const std::vector<std::string>& blackList);
    void addListener(httpServer_ListenerPtr listener);
    void removeListener(httpServer_ListenerPtr listener);
    void removeListener(const socketOps::endpoint& where);
    bool hasListener(const socketOps::endpoint& where);

private:
    struct threadBody {
        httpServer_Runner* runner;
        int operator()() { return runner->serve(); }
    };

    // the thread's work; not virtual, so the thread never runs into a half-built or
    // half-destroyed derived object
    int serve();
    void shutdownPhase();
    // the timeout for the next wait: -1 while nothing needs timing
    int passTimeoutMs() const;
    int waitForSockets(const trigger& waits, int timeoutMs);
    bool findListener(const socketOps::endpoint& where, std::size_t& position) const;
    void closePipes();

    // the unlock protocol: wakes the runner and holds gateLock and listenerLock
    class listenerAccess {
    public:
        explicit listenerAccess(httpServer_Runner& runner);
        ~listenerAccess();
        listenerAccess(const listenerAccess&) = delete;
        listenerAccess& operator=(const listenerAccess&) = delete;

    private:
        httpServer_Runner& m_runner;
    };

    int donePipe[2] = {-1, -1};
    int unlockPipe[2] = {-1, -1};
    Wexo_namespace::mutex doneLock;
    bool done = false;
    Wexo_namespace::mutex listenerLock;
    Wexo_namespace::mutex gateLock;
    std::vector<httpServer_ListenerPtr> listeners;
    std::uint32_t shutdownTimeout;
    std::uint32_t idleTimeoutMs;
    std::uint32_t headDeadlineMs;
    std::size_t connectionsPerAddress;
    std::int64_t maxBodyBytes;
    bool stopped = false;
    Tthread<threadBody> thread;
};

// a listener on the port (an empty address: every local address), added to the runner
httpServer_ListenerPtr makeListener(httpServer_Runner& runner, int port, const std::string& address,
                                    const std::vector<std::string>& allowList, const std::vector<std::string>& denyList);
