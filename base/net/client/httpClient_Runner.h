#pragma once
// The thread that drives HTTP client connections: each pass steps every connection a few times
// and then waits briefly for the sockets they wait on.

#include <cstdint>
#include <vector>

#include "base/net/client/httpClient_Connection.h"
#include "base/net/client/httpClient_Endpoint.h"
#include "base/net/sockets/socketOps.h"
#include "base/threads/mutex.h"
#include "base/threads/thread.h"

class httpClient_Runner : public Tthread<vthread_stub> {
public:
    // the waits between passes, in microseconds
    struct timing_t {
        std::int64_t maxWait;
        std::int64_t minWait;
        std::int64_t waitStep;
        timing_t() : maxWait(1000), minWait(100), waitStep(100) {}
    };

    explicit httpClient_Runner(const timing_t& timing = timing_t());
    // Stops and joins the thread. Requests still queued on the runner's connections end with
    // the error "Connection removed".
    ~httpClient_Runner() override;
    httpClient_Runner(const httpClient_Runner&) = delete;
    httpClient_Runner& operator=(const httpClient_Runner&) = delete;

    int operator()() override;

    // none of these may be called from a callback of this runner's connections
    httpClient_ConnectionRef createConnection(const httpClient_Endpoint& endpoint);
    void addConnection(httpClient_ConnectionRef connection);
    // requests still queued on the connection end with the error "Connection removed"
    void removeConnection(httpClient_ConnectionRef connection);

    // the wait of one pass; returns the poll result
    int waitForSockets(const std::vector<socketOps::tSOCKET>& readSockets,
                       const std::vector<socketOps::tSOCKET>& writeSockets);
    std::int64_t nextWait() const { return currentWait; }

private:
    void stepConnections(std::vector<socketOps::tSOCKET>& readSockets, std::vector<socketOps::tSOCKET>& writeSockets);

    Wexo_namespace::mutex stopMutex;
    bool stopFlag = false;
    timing_t timing;
    std::int64_t currentWait;
    std::vector<httpClient_ConnectionRef> connections;
    Wexo_namespace::mutex listMutex;
    Wexo_namespace::mutex gateMutex;
};
