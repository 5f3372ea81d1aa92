/*
 * Drives the connections from one thread: each pass steps them and then polls the sockets they
 * wait on, holding listMutex throughout. A thread that changes the list takes gateMutex first and
 * then listMutex; the loop goes through the gate between passes, so it cannot take the list again
 * ahead of that thread. Removal and destruction both mark a connection, close its socket and then
 * end its queued requests with an error.
 */
#include "base/net/client/httpClient_Runner.h"

#include <poll.h>

#include <algorithm>
#include <stdexcept>

#include "base/net/client/httpClientLog.h"
#include "base/text/outside/outsideText.h"
#include "base/net/fsm/refCountedTimeSlicer.h"
#include "base/threads/stackLock.h"
#include "base/util/numberText.h"

namespace {

// A connection that still asks to run after five slices waits for the next pass, so a busy one
// cannot hold up the rest.
const int kMaxSlices = 5;
const char* const kRemovedText = "Connection removed";

// the text may carry what a server sent
void logStepFailure(const std::string& text) {
    httpClientLog().error("[HTTPCLIENT] connection step failed: " + logEscape(text));
}

} // namespace

// The thread starts in the body because it uses the list, the mutexes and the wait, which must all
// be built by then.
httpClient_Runner::httpClient_Runner(const timing_t& timingValues) : timing(timingValues), currentWait(timingValues.minWait) {
    start();
}

httpClient_Runner::~httpClient_Runner() {
    {
        stackLock hold(stopMutex);
        stopFlag = true;
    }
    // The thread reads the flag at the start of a pass, so this waits at most for the pass in
    // progress.
    join();
    std::vector<httpClient_ConnectionRef> leaving;
    {
        stackLock hold(listMutex);
        // Swapped out so that listMutex is not held while requests are abandoned.
        leaving.swap(connections);
    }
    for (httpClient_ConnectionRef& connection : leaving) {
        connection->markRemoved(true);
        connection->closeSocket();
        connection->abandonRequests(kRemovedText);
    }
}

void httpClient_Runner::stepConnections(std::vector<socketOps::tSOCKET>& readSockets,
                                        std::vector<socketOps::tSOCKET>& writeSockets) {
    stepLimits limits;
    limits.maxSlices = kMaxSlices;
    // a failure of one connection must not stop the others
    limits.onFailure = logStepFailure;
    // Finished connections are erased from the list in here, so the caller must hold listMutex.
    stepObjectList(connections, readSockets, writeSockets, limits);
}

int httpClient_Runner::operator()() {
    for (;;) {
        {
            stackLock hold(stopMutex);
            if (stopFlag) return 0;
        }
        {
            stackLock hold(listMutex);
            std::vector<socketOps::tSOCKET> readSockets;
            std::vector<socketOps::tSOCKET> writeSockets;
            stepConnections(readSockets, writeSockets);
            waitForSockets(readSockets, writeSockets);
        }
        // a thread waiting to change the list holds the gate: let it in before the next pass
        { stackLock gate(gateMutex); }
        { stackLock list(listMutex); }
    }
}

int httpClient_Runner::waitForSockets(const std::vector<socketOps::tSOCKET>& readSockets,
                                      const std::vector<socketOps::tSOCKET>& writeSockets) {
    std::vector<pollfd> watched;
    watched.reserve(readSockets.size() + writeSockets.size());
    // A socket in both lists gets two entries, which poll permits.
    for (socketOps::tSOCKET s : readSockets) watched.push_back(pollfd{s, POLLIN | POLLPRI, 0});
    for (socketOps::tSOCKET s : writeSockets) watched.push_back(pollfd{s, POLLOUT | POLLPRI, 0});
    const std::int64_t wait = currentWait < 0 ? 0 : currentWait;
    // Splits microseconds into seconds and nanoseconds: 1500000 becomes 1 s and 500000000 ns.
    timespec pause{static_cast<time_t>(wait / 1000000), static_cast<long>((wait % 1000000) * 1000)};
    // With no sockets this is a plain sleep, which keeps an idle runner from spinning.
    const int result = ::ppoll(watched.empty() ? nullptr : watched.data(), watched.size(), &pause, nullptr);
    if (result == 0) {
        // With the default timing the wait grows from 100 by 100 and stays at 1000 after nine
        // passes without an event; an event or a poll error takes it back to 100.
        currentWait = std::min(timing.maxWait, currentWait + timing.waitStep);
    } else {
        currentWait = timing.minWait;
    }
    return result;
}

httpClient_ConnectionRef httpClient_Runner::createConnection(const httpClient_Endpoint& endpoint) {
    httpClient_ConnectionRef connection(new httpClient_ConnectionMachine(endpoint));
    addConnection(connection);
    return connection;
}

// Takes the locks in the same order as removeConnection; the reverse order in one of them could
// deadlock.
void httpClient_Runner::addConnection(httpClient_ConnectionRef connection) {
    stackLock gate(gateMutex);
    stackLock list(listMutex);
    connection->resetSocket();
    connection->markRemoved(false);
    connections.push_back(connection);
}

void httpClient_Runner::removeConnection(httpClient_ConnectionRef connection) {
    stackLock gate(gateMutex);
    stackLock list(listMutex);
    // References compare by pointer, so this finds the very object, not another connection to the
    // same endpoint.
    auto found = std::find(connections.begin(), connections.end(), connection);
    if (found == connections.end()) {
        const httpClient_Endpoint& where = connection->endpointOf();
        throw std::logic_error(
            "void httpClient_Runner::removeConnection(refPtr<refCountedTimeSlicer<httpClient_Connection, trigger> >)"
            " Connection for " +
            where.address + ":" + toString(static_cast<int>(where.port)) + " does not exist");
    }
    connection->markRemoved(true);
    connection->closeSocket();
    // The parameter is a reference of its own, so the connection outlives its place in the list
    // and can still abandon its requests.
    connections.erase(found);
    connection->abandonRequests(kRemovedText);
}
