#include "base/net/portle/portleServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/net/csock/csock.h"
#include "base/net/portle/portleAnswer.h"
#include "base/net/portle/portlePages.h"
#include "base/util/base64.h"
#include "base/util/clock.h"

namespace {

const int kListenBacklog = 16;
const std::size_t kDrainLimit = 65536;

bool stopSet(portleServer* server) { return __atomic_load_n(&server->stop, __ATOMIC_ACQUIRE) != 0; }

// Portle's threads run in passes (requests every 10 ms, bandwidth a given number of times a second)
void sleepMillis(long millis) {
    timespec pause{millis / 1000, (millis % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) { // the pass's pause, resumed after a signal
    }
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Portle never treats descriptor 0 as a socket: move such a socket to another number
int awayFromZero(int s) {
    if (s != 0) return s;
    const int moved = ::fcntl(0, F_DUPFD, 1);
    ::close(0);
    return moved;
}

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
    std::free(c);
    --server->liveConnections;
}

void acceptOne(portleServer* server) {
    int s = ::accept(server->listenSocket, nullptr, nullptr);
    if (s < 0) return;
    s = awayFromZero(s);
    if (s < 0) return;
    pthread_mutex_lock(&server->lock);
    if (server->liveConnections >= server->maxConnections) {
        pthread_mutex_unlock(&server->lock);
        csockCloseSocket(s);
        return;
    }
    portleConnection* c = static_cast<portleConnection*>(std::calloc(1, sizeof(portleConnection)));
    if (!c) {
        pthread_mutex_unlock(&server->lock);
        csockCloseSocket(s);
        return;
    }
    portle_initConnection(c, s);
    csockSetNonblock(s, true);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    portleConnection** link = &server->connections;
    while (*link) link = &(*link)->next;
    *link = c;
    ++server->liveConnections;
    pthread_mutex_unlock(&server->lock);
}

void stepConnection(portleServer* server, portleConnection* c) {
    if (c->state == portleReading) portle_readRequest(server, c);
    if (c->state == portleReady) portle_handleRequest(server, c);
    if (c->state == portleSendingHeader) {
        portle_sendHeader(c);
        if (c->state == portleSendingBody) portle_sendBody(c);
    } else if (c->state == portleSendingBody) {
        portle_sendBody(c);
    } else if (c->state == portleSendingFile) {
        portle_sendFile(c);
    }
    if (c->state != portleClosing && portle_monotonicMillis() - c->lastProgressMillis > server->idleTimeoutMillis) {
        // a peer that neither sends nor takes anything must not hold a connection slot for ever
        if (c->file) {
            std::fclose(c->file);
            c->file = nullptr;
        }
        c->state = portleClosing;
    }
}

void walkConnections(portleServer* server) {
    pthread_mutex_lock(&server->lock);
    portleConnection** link = &server->connections;
    while (*link && !stopSet(server)) {
        portleConnection* c = *link;
        if (c->socket == 0) {
            link = &c->next;
            continue;
        }
        stepConnection(server, c);
        if (c->state == portleClosing) {
            *link = c->next;
            freeConnection(server, c);
            continue;
        }
        link = &c->next;
    }
    pthread_mutex_unlock(&server->lock);
}

void* requestThread(void* argument) {
    portleServer* server = static_cast<portleServer*>(argument);
    csockSetNonblock(server->listenSocket, true);
    while (!stopSet(server)) {
        acceptOne(server);
        walkConnections(server);
        if (!stopSet(server)) sleepMillis(10);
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

void bandwidthPass(portleServer* server, double elapsed) {
    std::int64_t remaining = server->totalBandwidth;
    for (portleConnection* c = server->connections; c; c = c->next) {
        portlePage* page = c->page;
        if (!page || page->rate == 0) continue;
        std::uint64_t rate = page->rate;
        if (c->requestedBitrate != 0 && c->requestedBitrate < rate) rate = c->requestedBitrate;
        const std::uint64_t end = c->bodyStart + c->bodyLength;
        const std::uint64_t prebuffer = c->prebufferTime > 0 ? static_cast<std::uint64_t>(c->prebufferTime) : 0;
        if (page->burst && c->allowedEnd < c->bodyStart + prebuffer * rate / 8) rate *= 4;
        const std::uint64_t bits = static_cast<std::uint64_t>(static_cast<double>(rate) * elapsed);
        std::uint64_t bytes = bits / 8;
        const std::uint64_t spare = bits % 8 + c->bitCarry;
        bytes += spare / 8;
        c->bitCarry = static_cast<std::uint8_t>(spare % 8);
        std::uint64_t allowed = c->sentOffset + bytes;
        if (allowed < c->allowedEnd) allowed = c->allowedEnd;
        if (allowed > end) allowed = end;
        c->allowedEnd = allowed;
        if (server->totalBandwidth != 0) remaining -= static_cast<std::int64_t>(rate);
    }
    if (remaining < INT32_MIN) remaining = INT32_MIN;
    server->remainingBandwidth = static_cast<std::uint32_t>(static_cast<std::int32_t>(remaining));
}

void* bandwidthThread(void* argument) {
    portleServer* server = static_cast<portleServer*>(argument);
    double previous = wallClockSeconds();
    while (!stopSet(server)) {
        pthread_mutex_lock(&server->lock);
        const long pause = static_cast<long>(1000 / (server->passesPerSecond ? server->passesPerSecond : 1));
        pthread_mutex_unlock(&server->lock);
        // slept in short slices so that a stop is seen soon
        for (long slept = 0; slept < pause && !stopSet(server); slept += 10) sleepMillis(pause - slept < 10 ? pause - slept : 10);
        if (stopSet(server)) break;
        const double now = wallClockSeconds();
        double elapsed = now - previous;
        previous = now;
        if (elapsed < 0) elapsed = 0;
        pthread_mutex_lock(&server->lock);
        bandwidthPass(server, elapsed);
        pthread_mutex_unlock(&server->lock);
    }
    return nullptr;
}

int boundPort(int s) {
    sockaddr_in local;
    socklen_t length = sizeof(local);
    std::memset(&local, 0, sizeof(local));
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

} // namespace

std::uint64_t portle_monotonicMillis() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void portle_initConnection(portleConnection* c, int socket) {
    std::memset(c, 0, sizeof(*c));
    c->socket = socket;
    c->state = portleReading;
    c->rangeFirst = 0;
    c->rangeLast = -1;
    c->lastProgressMillis = portle_monotonicMillis();
}

void portle_sendHeader(portleConnection* c) {
    if (c->headerSentOffset < c->headerLength) {
        const ssize_t sent = ::send(c->socket, c->headerText + c->headerSentOffset,
                                    static_cast<std::size_t>(c->headerLength - c->headerSentOffset), MSG_NOSIGNAL);
        if (sent > 0) {
            c->headerSentOffset += static_cast<std::uint64_t>(sent);
            c->lastProgressMillis = portle_monotonicMillis();
        } else if (sent < 0 && !wouldBlock(errno)) {
            if (c->file) {
                std::fclose(c->file);
                c->file = nullptr;
            }
            c->state = portleClosing;
            return;
        }
    }
    if (c->headerSentOffset >= c->headerLength) {
        c->headerLength = 0;
        c->headerSentOffset = 0;
        c->state = c->stateAfterHeader;
        c->stateAfterHeader = 0;
    }
}

void portle_sendBody(portleConnection* c) {
    const std::uint64_t full = c->bodyStart + c->bodyLength;
    std::uint64_t end = full;
    if (c->page && c->page->rate) end = c->allowedEnd < full ? c->allowedEnd : full;
    if (c->sentOffset < end) {
        const ssize_t sent =
            ::send(c->socket, c->body + c->sentOffset, static_cast<std::size_t>(end - c->sentOffset), MSG_NOSIGNAL);
        if (sent > 0) {
            c->sentOffset += static_cast<std::uint64_t>(sent);
            c->lastProgressMillis = portle_monotonicMillis();
        } else if (sent < 0 && !wouldBlock(errno)) {
            c->state = portleClosing;
            return;
        }
    } else if (c->sentOffset < full) {
        // held back by the page's rate, not by the peer
        c->lastProgressMillis = portle_monotonicMillis();
    }
    if (c->sentOffset >= full) {
        if (c->page) ++c->page->completedCount;
        c->bodyLength = 0;
        c->bodyStart = 0;
        c->sentOffset = 0;
        c->state = portleClosing;
    }
}

void portle_sendFile(portleConnection* c) {
    if (!c->file) {
        c->state = portleClosing;
        return;
    }
    if (c->headerSentOffset >= c->headerLength) {
        const std::size_t got = std::fread(c->headerBuffer, 1, sizeof(c->headerBuffer), c->file);
        if (got == 0) {
            std::fclose(c->file);
            c->file = nullptr;
            c->state = portleClosing;
            return;
        }
        c->headerLength = got;
        c->headerSentOffset = 0;
    }
    const ssize_t sent = ::send(c->socket, c->headerBuffer + c->headerSentOffset,
                                static_cast<std::size_t>(c->headerLength - c->headerSentOffset), MSG_NOSIGNAL);
    if (sent > 0) {
        c->headerSentOffset += static_cast<std::uint64_t>(sent);
        c->lastProgressMillis = portle_monotonicMillis();
    } else if (sent < 0 && !wouldBlock(errno)) {
        std::fclose(c->file);
        c->file = nullptr;
        c->state = portleClosing;
    }
}

portleServer* portle_create(int port, int maxConnections, const char* user, const char* password,
                            std::uint64_t pageBufferSize) {
    if (user && password && std::strlen(user) + std::strlen(password) > 253) return nullptr;
    portleServer* server = static_cast<portleServer*>(std::calloc(1, sizeof(portleServer)));
    if (!server) return nullptr;
    server->port = port;
    server->maxConnections = maxConnections;
    server->pageBufferSize = pageBufferSize;
    server->passesPerSecond = 3;
    server->idleTimeoutMillis = portleDefaultIdleTimeoutMillis;
    server->responses = portle_staticResponseTable();
    server->responseCount = 9;
    for (portle_responseEntry* entry = server->responses; entry->code != -1; ++entry) {
        if (entry->code == 200) server->response200 = entry;
        if (entry->code == 206) server->response206 = entry;
    }
    if (user && password && *user && *password) {
        const std::string pair = std::string(user) + ":" + password;
        std::string encoded;
        base64Encode(pair.data(), pair.size(), encoded);
        std::strncpy(server->credentials, encoded.c_str(), sizeof(server->credentials) - 1);
        server->credentialsRequired = 1;
    }
    int s = csockListen(port, kListenBacklog);
    if (s >= 0) s = awayFromZero(s);
    if (s < 0) {
        std::free(server);
        return nullptr;
    }
    server->listenSocket = s;
    if (port == 0) server->port = boundPort(s);
    pthread_mutex_init(&server->lock, nullptr);
    bool started = false;
    server->requestThread = csockStartThread(requestThread, server, &started);
    if (!started) {
        csockCloseSocket(s);
        pthread_mutex_destroy(&server->lock);
        std::free(server);
        return nullptr;
    }
    server->bandwidthThread = csockStartThread(bandwidthThread, server, &started);
    if (!started) {
        __atomic_store_n(&server->stop, 1, __ATOMIC_RELEASE);
        pthread_join(server->requestThread, nullptr);
        pthread_mutex_destroy(&server->lock);
        std::free(server);
        return nullptr;
    }
    return server;
}

int portle_destroy(portleServer* server) {
    if (!server) return -1;
    __atomic_store_n(&server->stop, 1, __ATOMIC_RELEASE);
    while (__atomic_load_n(&server->finished, __ATOMIC_ACQUIRE) == 0) sleepMillis(10);
    pthread_join(server->requestThread, nullptr);
    pthread_join(server->bandwidthThread, nullptr);
    pthread_mutex_destroy(&server->lock);
    std::free(server);
    return 1;
}
