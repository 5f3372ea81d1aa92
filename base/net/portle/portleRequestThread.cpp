// Portle's request thread: it sleeps in poll on the listening socket, its connections and the wake
// eventfd, with a time-out only for the nearest deadline (a head, an idle connection, a held answer).
// A ready connection is served at once; at most one line per connection is read per pass.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/net/csock/csock.h"
#include "base/net/guard/evictionPick.h"
#include "base/net/portle/portleAnswer.h"
#include "base/net/portle/portleGuards.h"
#include "base/net/portle/portlePages.h"
#include "base/net/portle/portleServer.h"
#include "base/threads/thread.h"

namespace {

const std::size_t kDrainLimit = 65536;
const int kAcceptsPerPass = 64; // a burst of connects cannot starve the connections already held

// Input left unread (a POST body, the rest of a refused request) would turn the close into a
// reset that can destroy the answer on its way, so what is already there is read first.
void drainInput(int s) {
    char scratch[4096];
    std::size_t total = 0;
    while (total < kDrainLimit) {
        const ssize_t got = ::recv(s, scratch, sizeof(scratch), MSG_DONTWAIT);
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
}

void freeConnection(portleServer* server, portleConnection* c) {
    if (c->file) std::fclose(c->file);
    if (c->socket > 0) {
        drainInput(c->socket);
        csockCloseSocket(c->socket);
    }
    if (c->bodyOwned) std::free(const_cast<char*>(c->body));
    server->guards->release(c->address);
    std::free(c);
    --server->liveConnections;
}

bool held(const portleConnection* c) { return c->answerDueMillis != 0; }

// a full server gives the slot of a connection that has not sent a whole head (or whose answer is held
// back) to the new one, as pickEviction chooses it. False when every connection is being answered.
bool evictOldestUnanswered(portleServer* server) {
    std::vector<evictionCandidate> oldestFirst;
    for (const portleConnection* c = server->connections; c; c = c->next)
        oldestFirst.push_back({c->address, c->state == portleReading || held(c)});
    const std::size_t victim = pickEviction(oldestFirst);
    if (victim == noEviction) return false;
    portleConnection** link = &server->connections;
    for (std::size_t i = 0; i < victim; ++i) link = &(*link)->next;
    portleConnection* c = *link;
    *link = c->next;
    freeConnection(server, c);
    return true;
}

void admit(portleServer* server, int s, const sockaddr_in& peer) {
    char address[sizeof(portleConnection::address)] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
    if (!server->guards->tryAdmit(address)) {
        csockCloseSocket(s);
        server->guards->refusedAtLimit(server->port, address);
        return;
    }
    if (server->liveConnections >= server->maxConnections) {
        server->guards->turnedAway(server->port);
        if (!evictOldestUnanswered(server)) {
            server->guards->release(address);
            csockCloseSocket(s);
            return;
        }
    }
    portleConnection* c = static_cast<portleConnection*>(std::calloc(1, sizeof(portleConnection)));
    if (!c) {
        server->guards->release(address);
        csockCloseSocket(s);
        return;
    }
    portle_initConnection(c, s);
    std::memcpy(c->address, address, sizeof(address));
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    portleConnection** link = &server->connections;
    while (*link) link = &(*link)->next;
    *link = c;
    ++server->liveConnections;
}

void acceptPending(portleServer* server) {
    for (int n = 0; n < kAcceptsPerPass; ++n) {
        sockaddr_in peer;
        socklen_t length = sizeof(peer);
        std::memset(&peer, 0, sizeof(peer));
        int s = ::accept4(server->listenSocket, reinterpret_cast<sockaddr*>(&peer), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; // EAGAIN, or out of descriptors: the next readiness tries again
        }
        s = portle_awayFromZero(s);
        if (s < 0) continue;
        pthread_mutex_lock(&server->lock);
        admit(server, s, peer);
        pthread_mutex_unlock(&server->lock);
    }
}

// the time at which the connection must be looked at without any socket event; 0 for none
std::uint64_t deadlineOf(const portleServer* server, const portleConnection* c) {
    if (held(c)) return c->answerDueMillis;
    std::uint64_t due = c->lastProgressMillis + server->idleTimeoutMillis;
    if (c->state == portleReading) {
        const std::uint64_t head = c->acceptMillis + server->headTimeoutMillis;
        if (head < due) due = head;
    }
    return due;
}

void stepConnection(portleServer* server, portleConnection* c, std::uint64_t now) {
    if (held(c)) {
        if (now < c->answerDueMillis) return;
        c->answerDueMillis = 0;
        c->lastProgressMillis = now;
    }
    if (c->state == portleReading && now - c->acceptMillis >= server->headTimeoutMillis) {
        // a head must come whole within its time, however slowly its bytes trickle in
        c->state = portleClosing;
        return;
    }
    if (c->state == portleReading) portle_readRequest(server, c);
    if (c->state == portleReady) portle_handleRequest(server, c);
    if (held(c)) return;
    if (c->state == portleSendingHeader) {
        portle_sendHeader(c);
        if (c->state == portleSendingBody) portle_sendBody(c);
    } else if (c->state == portleSendingBody) {
        portle_sendBody(c);
    } else if (c->state == portleSendingFile) {
        portle_sendFile(c);
    }
    if (c->state != portleClosing && portle_monotonicMillis() - c->lastProgressMillis >= server->idleTimeoutMillis) {
        // a peer that neither sends nor takes anything must not hold a connection slot for ever
        portle_closeWithError(c);
    }
}

void walkConnections(portleServer* server) {
    pthread_mutex_lock(&server->lock);
    const std::uint64_t now = portle_monotonicMillis();
    portleConnection** link = &server->connections;
    while (*link && !portle_stopSet(server)) {
        portleConnection* c = *link;
        if (c->socket == 0) {
            link = &c->next;
            continue;
        }
        stepConnection(server, c, now);
        if (c->state == portleClosing) {
            *link = c->next;
            freeConnection(server, c);
            continue;
        }
        link = &c->next;
    }
    pthread_mutex_unlock(&server->lock);
}

// what the connection waits for from its socket: nothing while its answer is held or its body
// waits for the bandwidth thread (which wakes the thread)
short eventsOf(const portleConnection* c) {
    if (held(c)) return 0;
    switch (c->state) {
    case portleReading:
        return POLLIN;
    case portleSendingHeader:
    case portleSendingFile:
        return POLLOUT;
    case portleSendingBody: {
        const std::uint64_t full = c->bodyStart + c->bodyLength;
        const std::uint64_t end = c->page && c->page->rate ? (c->allowedEnd < full ? c->allowedEnd : full) : full;
        return c->sentOffset < end ? POLLOUT : 0;
    }
    default:
        return POLLOUT; // ready or closing: served at the next pass at once
    }
}

// fills the poll set and, from its third entry on, the connection of each; the time-out in
// milliseconds (-1: none)
int preparePoll(portleServer* server, std::vector<pollfd>& fds, std::vector<portleConnection*>& owners) {
    fds.clear();
    owners.clear();
    fds.push_back(pollfd{server->wakeFd, POLLIN, 0});
    fds.push_back(pollfd{server->listenSocket, POLLIN, 0});
    pthread_mutex_lock(&server->lock);
    std::uint64_t nearest = 0;
    for (portleConnection* c = server->connections; c; c = c->next) {
        if (c->socket <= 0) continue;
        fds.push_back(pollfd{c->socket, eventsOf(c), 0});
        owners.push_back(c);
        const std::uint64_t due = deadlineOf(server, c);
        if (nearest == 0 || due < nearest) nearest = due;
    }
    pthread_mutex_unlock(&server->lock);
    if (nearest == 0) return -1;
    const std::uint64_t now = portle_monotonicMillis();
    if (nearest <= now) return 0;
    const std::uint64_t wait = nearest - now;
    return wait > 0x7fffffff ? 0x7fffffff : static_cast<int>(wait);
}

// A reset or error is reported even on a socket polled for nothing (a held answer, a body waiting for
// bandwidth): such a connection is closed, or poll would return at once until its wait ends. Only this
// thread frees connections, so the records polled are still there.
void closeFailed(portleServer* server, const std::vector<pollfd>& fds, const std::vector<portleConnection*>& owners) {
    pthread_mutex_lock(&server->lock);
    for (std::size_t i = 0; i < owners.size(); ++i) {
        const pollfd& polled = fds[i + 2];
        if (polled.events != 0 || (polled.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
        owners[i]->answerDueMillis = 0;
        portle_closeWithError(owners[i]);
    }
    pthread_mutex_unlock(&server->lock);
}

void drainWake(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof(count)) > 0) {
    }
}

} // namespace

void* portle_requestThread(void* argument) {
    portleServer* server = static_cast<portleServer*>(argument);
    nameThisThread("portle");
    csockSetNonblock(server->listenSocket, true);
    std::vector<pollfd> fds;
    std::vector<portleConnection*> owners;
    while (!portle_stopSet(server)) {
        const int timeout = preparePoll(server, fds, owners);
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (portle_stopSet(server)) break;
        if (ready < 0 && errno != EINTR) continue;
        if (ready > 0) closeFailed(server, fds, owners);
        if (fds[0].revents & POLLIN) drainWake(server->wakeFd);
        if (fds[1].revents & POLLIN) acceptPending(server);
        walkConnections(server);
    }
    pthread_mutex_lock(&server->lock);
    csockCloseSocket(server->listenSocket);
    server->listenSocket = 0;
    while (server->connections) {
        portleConnection* c = server->connections;
        server->connections = c->next;
        freeConnection(server, c);
    }
    portle_freePages(server);
    pthread_mutex_unlock(&server->lock);
    __atomic_store_n(&server->finished, 1, __ATOMIC_RELEASE);
    return nullptr;
}
