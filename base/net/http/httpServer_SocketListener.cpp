/*
 * Drives one listening socket as a state machine. A RUN message in acceptWaitState first steps the
 * accepted connections and then takes in waiting clients, which must pass the address filter, the
 * per-address limit and the overall limit. A failure leads to errorState, which goes on serving
 * the connections while it tries to reopen the socket; SHUTDOWN leads to closingState, which
 * finishes when the last connection is gone. The connection list belongs to the runner's pass,
 * while the request queue, the head check and the filter matching have their own locks.
 */
#include "base/net/http/httpServer_SocketListener.h"

#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "base/net/guard/evictionPick.h"
#include "base/net/http/httpServerLog.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "base/util/numberText.h"
#include "base/util/textHelpers.h"

namespace {

const std::chrono::seconds kRetryPause(1);
const std::chrono::minutes kShortageLogInterval(1);
const unsigned kAcceptBurst = 64;
// freed bodies are given back to the system once this much came free (the allocator keeps
// large freed blocks otherwise)
const std::int64_t kTrimAfterBytes = 1024 * 1024;

// These end a burst quietly: nobody is waiting, the client already gave up, or a signal cut in.
// Thrown as errors, they would send the listener to errorState and close its socket for nothing.
bool nothingToAccept(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO || error == EINTR;
}

// Reopening the listening socket would not cure these, so they lead to a pause instead of
// errorState.
bool resourceShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

} // namespace

// Parts are compared as text, not as numbers, so a part of 01 does not equal 1. A malformed
// pattern shows up only here, when a client is tested, not when the lists are set.
bool addressMatchesPattern(const std::string& address, const std::string& pattern) {
    const std::vector<std::string> addressParts = tokenize(address, '.');
    if (addressParts.size() != 4) throw std::runtime_error("Bad address format being tested against white or black list.");
    const std::vector<std::string> patternParts = tokenize(pattern, '.');
    if (patternParts.size() != 4) throw std::runtime_error("Bad address format in white or black list.");
    for (std::size_t i = 0; i < 4; ++i) {
        if (patternParts[i] != "*" && patternParts[i] != addressParts[i]) return false;
    }
    return true;
}

httpServer_SocketListener::httpServer_SocketListener(const socketOps::endpoint& where, const std::vector<std::string>& white,
                                                     const std::vector<std::string>& black)
    : m_endpoint(where), whiteList(white.begin(), white.end()), blackList(black.begin(), black.end()) {
    // an unregistered path gets the not-found answer with its 404 status
    setDefault(httpServer_PathHandler());
}

httpServer_SocketListener::httpServer_SocketListener(int port, const std::string& address, const std::vector<std::string>& white,
                                                     const std::vector<std::string>& black)
    : httpServer_SocketListener(socketOps::endpoint(address, port), white, black) {}

httpServer_SocketListener::~httpServer_SocketListener() {
    closeSocket();
    for (auto& connection : connections) connection->closeSocket();
}

void httpServer_SocketListener::go(state_t next) { machineOf<trigger>(*this).transition(next); }

trigger httpServer_SocketListener::busyTrigger() {
    trigger t;
    t.runAgain = true;
    return t;
}

void httpServer_SocketListener::createSocket() {
    if (socket != socketOps::invalidSocket) {
        throw std::logic_error("void httpServer_SocketListener::createSocket() -  socket already exists");
    }
    socket = socketOps::createTCPSocketTHROW();
    int on = 1;
    // Has to precede the bind: otherwise connections of an earlier run still in TIME_WAIT can make
    // it fail with the address in use.
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == socketOps::socketError) {
        throw std::runtime_error("void httpServer_SocketListener::createSocket() -  could not set socket address reuse becase " +
                                 socketOps::lastErrorText());
    }
    socketOps::bindTHROW(socket, m_endpoint);
    socketOps::listenTHROW(socket, kHttpListenBacklog);
    // acceptOne() is called repeatedly until no client is left, so accept must then return with an
    // error instead of blocking the one thread that serves everything.
    setNonblock(true);
}

void httpServer_SocketListener::setNonblock(bool on) {
    if (socket == socketOps::invalidSocket) {
        throw std::logic_error("httpServer_SocketListener::setNonblock() - Attempt to set nonblocking on invalid socket");
    }
    socketOps::setNonblockTHROW(socket, on);
}

void httpServer_SocketListener::closeSocket() {
    if (socket == socketOps::invalidSocket) return;
    socketOps::setNonblock(socket, false);
    socketOps::closeSocket(socket);
    socket = socketOps::invalidSocket;
}

void httpServer_SocketListener::recreateSocket() {
    closeSocket();
    try {
        createSocket();
    } catch (...) {
        // a half-made socket is not kept: the next attempt starts clean
        closeSocket();
        throw;
    }
}

void httpServer_SocketListener::localAddress(socketOps::endpoint& local) const { socketOps::localAddressTHROW(socket, local); }

bool httpServer_SocketListener::matchesAny(const std::list<std::string>& patterns, const socketOps::endpoint& peer) {
    stackLock guard(filterLock);
    for (const std::string& pattern : patterns) {
        if (addressMatchesPattern(peer.address, pattern)) return true;
    }
    return false;
}

bool httpServer_SocketListener::isWhiteListed(const socketOps::endpoint& peer) { return matchesAny(whiteList, peer); }

bool httpServer_SocketListener::isBlackListed(const socketOps::endpoint& peer) { return matchesAny(blackList, peer); }

void httpServer_SocketListener::queueRequest(const httpServer_RequestPtr& request) {
    stackLock guard(queueLock);
    requestQueue.push_back(request);
    m_requestEvent.set();
}

httpServer_RequestPtr httpServer_SocketListener::popRequest() {
    stackLock guard(queueLock);
    // Returns an empty handle rather than waiting. Testing and taking under one lock keeps two
    // consumers from both going for the last request, which a separate call to requestQueueEmpty()
    // could not ensure.
    if (requestQueue.empty()) return httpServer_RequestPtr();
    httpServer_RequestPtr oldest = requestQueue.front();
    requestQueue.pop_front();
    return oldest;
}

bool httpServer_SocketListener::requestQueueEmpty() {
    stackLock guard(queueLock);
    return requestQueue.empty();
}

void httpServer_SocketListener::setConnectionsPerAddress(std::size_t most) {
    // A new limiter starts without counts, so this belongs before the first accept. Zero leaves
    // the pointer null, and acceptOne() and releaseAddress() then skip the limit.
    m_perAddress.reset(most == 0 ? nullptr : new addressLimit(most));
}

void httpServer_SocketListener::releaseAddress(const std::string& address) {
    if (m_perAddress) m_perAddress->release(address);
}

void httpServer_SocketListener::noteTurnedAway(const std::string& key, const std::string& text) {
    std::uint64_t count = 0;
    if (!m_refusalLines.note(key, clock::now(), count)) return;
    httpServerLog().warning("[HTTPSERVER] " + logEscape(socketOps::endpointText(m_endpoint)) + ": " + text + ": " +
                            std::to_string(count) + (count == 1 ? " connection" : " connections") + " since the last such line");
}

void httpServer_SocketListener::setMaxBodyBytes(std::int64_t bytes) { m_maxBodyBytes = std::max<std::int64_t>(0, std::min(bytes, kHttpMaxBodyBytes)); }

// Reserves all or nothing; a sum exactly at the budget still fits. The separate load and store
// lose no update because only the runner thread writes; a second writer would need an atomic add.
bool httpServer_SocketListener::reserveBodyBytes(std::int64_t bytes) {
    const std::int64_t held = m_bodyBytesHeld.load(std::memory_order_relaxed);
    if (held + bytes > kHttpServerBodyBudget) return false;
    m_bodyBytesHeld.store(held + bytes, std::memory_order_relaxed);
    return true;
}

void httpServer_SocketListener::releaseBodyBytes(std::int64_t bytes) {
    m_bodyBytesHeld.store(m_bodyBytesHeld.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
    m_freedSinceTrim += bytes;
}

void httpServer_SocketListener::trimFreedMemory() {
    // Trimming has a cost, so it waits for 1 MiB: after two freed bodies of 400 KiB the count is
    // 819200 and nothing happens, and a third brings it to 1228800 and triggers the trim.
    if (m_freedSinceTrim < kTrimAfterBytes) return;
    m_freedSinceTrim = 0;
    ::malloc_trim(0);
}

void httpServer_SocketListener::setHeadCheck(const httpHeadCheck& check) {
    stackLock guard(headCheckLock);
    m_headCheck = check;
}

httpHeadVerdict httpServer_SocketListener::checkHead(const httpServer_RequestPtr& request) {
    httpHeadCheck check;
    {
        stackLock guard(headCheckLock);
        // Copied under the lock and called outside it, so a slow check does not hold up
        // setHeadCheck(), and a check may itself call setHeadCheck() without a deadlock.
        check = m_headCheck;
    }
    return check ? check(request) : httpHeadVerdict();
}

httpServer_SocketListener::clock::time_point httpServer_SocketListener::nextWake() const {
    clock::time_point earliest = clock::time_point::max();
    for (const auto& connection : connections) earliest = std::min(earliest, connection->dueAt());
    // These two times count only while they apply. A stale retryAt or a pause already over would
    // lie in the past and turn the runner's poll timeout into 0 on every pass.
    if (inErrorState) earliest = std::min(earliest, retryAt);
    if (clock::now() < acceptPausedUntil) earliest = std::min(earliest, acceptPausedUntil);
    return earliest;
}

bool httpServer_SocketListener::wantsTimedWake() const {
    // Must cover every source of nextWake(), since the runner ignores due times when no listener
    // answers true here.
    return !connections.empty() || inErrorState || clock::now() < acceptPausedUntil;
}

void httpServer_SocketListener::stepConnections(trigger& result) {
    // Clears the value set by busyTrigger(), so that the runner may sleep unless a connection asks
    // for another step.
    result.runAgain = false;
    stepObjectList(connections, result);
    trimFreedMemory();
}

bool httpServer_SocketListener::makeRoom() {
    // the list is in acceptance order, the oldest first
    std::vector<evictionCandidate> oldestFirst;
    oldestFirst.reserve(connections.size());
    for (const connectionPtr& c : connections) oldestFirst.push_back({c->peerAddress(), c->closableWhenFull()});
    // The candidates stand in list order, so the index returned is also the position in
    // connections. Erasing by shifting rather than swapping keeps the oldest first for the next
    // call.
    const std::size_t victim = pickEviction(oldestFirst);
    if (victim == noEviction) return false;
    // dropping it closes its socket
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(victim));
    noteTurnedAway("full: made room", "full (" + std::to_string(kHttpMaxConnections) +
                                          " connections), closed the oldest that had not sent a request head");
    return true;
}

void httpServer_SocketListener::noteResourceShortage(int error) {
    const clock::time_point now = clock::now();
    acceptPausedUntil = now + kRetryPause;
    // Every shortage renews the pause, but the line is written once a minute at most: of failures
    // at 0, 1 and 2 seconds only the first is logged. The flag is needed because the initial time
    // does not tell whether a line was ever written.
    if (shortageLogged && now - shortageLoggedAt < kShortageLogInterval) return;
    shortageLogged = true;
    shortageLoggedAt = now;
    httpServerLog().warning("[HTTPSERVER] Could not accept a connection on " +
                            logEscape(socketOps::endpointText(m_endpoint)) + " because " + socketOps::errorText(error));
}

// Returns true for a client turned away as well, so a burst carries on past it.
bool httpServer_SocketListener::acceptOne(trigger& result) {
    socketOps::endpoint peer;
    socketOps::tSOCKET client = socketOps::accept(socket, peer);
    if (client == socketOps::invalidSocket) {
        const int error = socketOps::lastError();
        if (nothingToAccept(error)) return false;
        if (resourceShortage(error)) {
            noteResourceShortage(error);
            return false;
        }
        throw std::runtime_error("Could not call accept() on socket because " + socketOps::errorText(error));
    }
    connectionPtr connection;
    // Records who owes the address its place: this method until the connection exists, then the
    // connection, which is given the flag.
    bool admitted = false;
    try {
        // The white list overrides the black list but does not restrict by itself: an address in
        // neither list gets in. To admit only chosen addresses, black-list a pattern of four *
        // parts and white-list the chosen ones.
        if (!isWhiteListed(peer) && isBlackListed(peer)) {
            socketOps::closeSocket(client);
            return true;
        }
        if (m_perAddress) {
            if (!m_perAddress->tryAdmit(peer.address)) {
                socketOps::closeSocket(client);
                noteTurnedAway("address " + peer.address, "closed at once from " + logEscape(peer.address) + ", which held " +
                                                              std::to_string(m_perAddress->perAddress()) + " already");
                return true;
            }
            admitted = true;
        }
        if (connections.size() >= kHttpMaxConnections && !makeRoom()) {
            if (admitted) m_perAddress->release(peer.address);
            // Cleared at once so that an exception further on does not release the place a second
            // time.
            admitted = false;
            socketOps::closeSocket(client);
            noteTurnedAway("full: turned away", "full (" + std::to_string(kHttpMaxConnections) + " connections), turned away");
            return true;
        }
        connection = connectionPtr(
            new refCountedTimeSlicer<httpServer_Connection, trigger>(client, *this, peer.address, admitted));
    } catch (...) {
        // no connection took the socket, nor its place
        if (admitted) m_perAddress->release(peer.address);
        socketOps::closeSocket(client);
        throw;
    }
    // the connection owns the socket now and closes it itself, should the list fail to take it
    connections.push_back(connection);
    // The connections were stepped before this one arrived, so its socket is not in the trigger
    // yet; another step is requested to have it watched.
    result.runAgain = true;
    return true;
}

trigger httpServer_SocketListener::startState(const message_t& m) {
    if (m.kind == message_t::RUN) go(&httpServer_SocketListener::acceptWaitState);
    return busyTrigger();
}

trigger httpServer_SocketListener::acceptWaitState(const message_t& m) {
    trigger result = busyTrigger();
    if (m.kind == message_t::SHUTDOWN) {
        go(&httpServer_SocketListener::closingState);
        return result;
    }
    if (m.kind != message_t::RUN) return result;
    try {
        // Connections go first, so those with data waiting are read before makeRoom() could close
        // one of them for a newcomer.
        stepConnections(result);
        // While paused, the listening socket stays out of the trigger: clients still in its
        // backlog would make poll return at once, over and over.
        if (clock::now() < acceptPausedUntil) return result;
        // a burst of clients per step of the others, so a flood of connects does not cost a step
        // of every connection each; the burst is short enough that the new ones are read before
        // a later burst could close them to make room
        for (unsigned accepted = 0; accepted < kAcceptBurst && acceptOne(result); ++accepted) {
        }
        // Tested again because the burst itself may have started a pause.
        if (clock::now() < acceptPausedUntil) return result;
        result.readSockets.push_back(socket);
    } catch (...) {
        result = busyTrigger();
        go(&httpServer_SocketListener::errorState);
    }
    return result;
}

trigger httpServer_SocketListener::errorState(const message_t& m) {
    trigger result = busyTrigger();
    switch (m.kind) {
    case message_t::ENTER:
        inErrorState = true;
        // Due at once, so the first attempt to reopen comes with the next RUN; only a failed
        // attempt brings in the one-second pause.
        retryAt = clock::now();
        closeSocket();
        return result;
    case message_t::EXIT:
        inErrorState = false;
        return result;
    case message_t::SHUTDOWN:
        go(&httpServer_SocketListener::closingState);
        return result;
    case message_t::RUN:
        break;
    default:
        return result;
    }
    try {
        stepConnections(result);
    } catch (...) {
        result.runAgain = false;
        return result;
    }
    // a socket that cannot be re-created is tried again after a pause, so the runner keeps
    // serving its other listeners meanwhile
    if (clock::now() < retryAt) return result;
    try {
        recreateSocket();
    } catch (...) {
        retryAt = clock::now() + kRetryPause;
        return result;
    }
    go(&httpServer_SocketListener::acceptWaitState);
    // at once, so that the new socket is watched in this pass
    result.runAgain = true;
    return result;
}

trigger httpServer_SocketListener::closingState(const message_t& m) {
    trigger result = busyTrigger();
    if (m.kind == message_t::ENTER) {
        for (auto& connection : connections) connection->requestStop();
        return result;
    }
    if (m.kind != message_t::RUN) return result;
    try {
        stepConnections(result);
    } catch (...) {
        // nothing to recover into while closing; the runner's time limit ends this
        result.runAgain = false;
    }
    // Setting finished lets the runner's list drop the listener, which can end shutdownPhase()
    // before its time limit. Without connections this happens on the first RUN.
    if (connections.empty()) result.finished = true;
    return result;
}
