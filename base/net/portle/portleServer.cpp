/*
 * Creates and destroys a Portle server and supplies the sending steps that its request thread runs
 * on each connection. A connection moves from reading through its header to a body or a file and
 * then to closing. A sending step makes at most one send per call and keeps its offset in the
 * connection, so a partly taken piece is resumed at a later pass. The steps free no connection:
 * they set the closing state, and the request thread unlinks the record. The stop flag and the
 * wake descriptor work without the server mutex.
 */
#include "base/net/portle/portleServer.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/net/csock/csock.h"
#include "base/net/portle/portleAnswer.h"
#include "base/net/portle/portleGuards.h"
#include "base/util/base64.h"

namespace {

// a burst of connects waits in the kernel rather than being dropped
const int kListenBacklog = 128;

// An interrupted send counts as "not now" too: the state stays as it is and a later pass tries
// again.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Asks the kernel which port it chose when the socket was bound to port 0; returns 0 if that
// fails.
int boundPort(int s) {
    sockaddr_in local;
    socklen_t length = sizeof(local);
    std::memset(&local, 0, sizeof(local));
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

// Timed waits on this condition follow the monotonic clock, so their deadlines must come from it
// too; setting the system time then neither stretches nor cuts a wait.
void initMonotonicCondition(pthread_cond_t* condition) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

// No thread may still be using the server. Connections, pages and the listening socket are not
// released here: the request thread does that as it ends.
void freeServer(portleServer* server) {
    if (server->wakeFd > 0) ::close(server->wakeFd);
    delete server->guards;
    pthread_cond_destroy(&server->bandwidthWake);
    pthread_mutex_destroy(&server->lock);
    std::free(server);
}

} // namespace

std::uint64_t portle_monotonicMillis() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 seconds and 345678901 nanoseconds give 12345; fractions of a millisecond are dropped.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void portle_initConnection(portleConnection* c, int socket) {
    std::memset(c, 0, sizeof(*c));
    c->socket = socket;
    c->state = portleReading;
    c->rangeFirst = 0;
    c->rangeLast = -1;
    c->lastProgressMillis = portle_monotonicMillis();
    // The accept time never moves again, so the head time-out runs from here, while progress keeps
    // pushing the idle time-out back.
    c->acceptMillis = c->lastProgressMillis;
}

int portle_awayFromZero(int s) {
    if (s != 0) return s;
    // Takes the lowest free number from 1 up. Close-on-exec is asked for again because a duplicate
    // does not inherit it. On failure the result is -1 and descriptor 0 is closed all the same.
    const int moved = ::fcntl(0, F_DUPFD_CLOEXEC, 1);
    ::close(0);
    return moved;
}

void portle_wake(portleServer* server) {
    const std::uint64_t one = 1;
    // a full counter already wakes the thread
    if (::write(server->wakeFd, &one, sizeof(one)) < 0) return;
}

// The acquire load pairs with the release store in portle_destroy.
bool portle_stopSet(const portleServer* server) { return __atomic_load_n(&server->stop, __ATOMIC_ACQUIRE) != 0; }

void portle_closeWithError(portleConnection* c) {
    if (c->file) {
        std::fclose(c->file);
        // Cleared because freeConnection closes a file that is still set, which would close it
        // twice.
        c->file = nullptr;
    }
    c->state = portleClosing;
}

void portle_holdAnswer(portleConnection* c, std::uint64_t millis) {
    // A due time of 0 means "not held", so no delay leaves the field alone.
    if (millis == 0) return;
    c->answerDueMillis = portle_monotonicMillis() + millis;
}

void portle_sendHeader(portleConnection* c) {
    if (c->headerSentOffset < c->headerLength) {
        const ssize_t sent = ::send(c->socket, c->headerText + c->headerSentOffset,
                                    static_cast<std::size_t>(c->headerLength - c->headerSentOffset), MSG_NOSIGNAL);
        if (sent > 0) {
            c->headerSentOffset += static_cast<std::uint64_t>(sent);
            c->lastProgressMillis = portle_monotonicMillis();
        } else if (sent < 0 && !wouldBlock(errno)) {
            portle_closeWithError(c);
            return;
        }
    }
    if (c->headerSentOffset >= c->headerLength) {
        // portle_sendFile reuses these two fields for its pieces; with both at 0 it begins by
        // reading from the file.
        c->headerLength = 0;
        c->headerSentOffset = 0;
        c->state = c->stateAfterHeader;
        c->stateAfterHeader = 0;
    }
}

void portle_sendBody(portleConnection* c) {
    // Offsets count from the start of the body, not of the range: bodyStart 500 and bodyLength 100
    // end at 600. If the page has a rate and allowedEnd is 550, this call stops at 550 and the
    // rest waits until allowedEnd is raised.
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
        // Counted only once the last byte has been handed to the socket, so broken transfers are
        // left out.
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
    // The next piece is read only when the former has gone out whole; after a short send the rest
    // is still in headerBuffer.
    if (c->headerSentOffset >= c->headerLength) {
        const std::size_t got = std::fread(c->headerBuffer, 1, sizeof(c->headerBuffer), c->file);
        // End of file and a read error both arrive here, so this is also the normal end of a file
        // answer.
        if (got == 0) {
            portle_closeWithError(c);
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
        portle_closeWithError(c);
    }
}

portleServer* portle_create(int port, int maxConnections, const char* user, const char* password,
                            std::uint64_t pageBufferSize) {
    // With the colon, 253 characters become 254, which base64 turns into 340.
    if (user && password && std::strlen(user) + std::strlen(password) > 253) return nullptr;
    portleServer* server = static_cast<portleServer*>(std::calloc(1, sizeof(portleServer)));
    if (!server) return nullptr;
    server->port = port;
    server->maxConnections = maxConnections;
    server->pageBufferSize = pageBufferSize;
    server->passesPerSecond = 3;
    server->idleTimeoutMillis = portleDefaultIdleTimeoutMillis;
    server->headTimeoutMillis = portleDefaultHeadTimeoutMillis;
    server->responses = portle_staticResponseTable();
    server->responseCount = 9;
    // The table ends at the entry with code -1.
    for (portle_responseEntry* entry = server->responses; entry->code != -1; ++entry) {
        if (entry->code == 200) server->response200 = entry;
        if (entry->code == 206) server->response206 = entry;
    }
    // The pair is kept encoded, the form in which portle_parseHeaderLine stores what a client
    // sends.
    if (user && password && *user && *password) {
        const std::string pair = std::string(user) + ":" + password;
        std::string encoded;
        base64Encode(pair.data(), pair.size(), encoded);
        std::strncpy(server->credentials, encoded.c_str(), sizeof(server->credentials) - 1);
        server->credentialsRequired = 1;
    }
    server->guards = new (std::nothrow) portleGuards();
    // Both are made ready before the first failure check below, because freeServer destroys them.
    pthread_mutex_init(&server->lock, nullptr);
    initMonotonicCondition(&server->bandwidthWake);
    server->wakeFd = portle_awayFromZero(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (server->wakeFd < 0 || !server->guards) {
        freeServer(server);
        return nullptr;
    }
    int s = csockListen(port, kListenBacklog);
    if (s >= 0) s = portle_awayFromZero(s);
    if (s < 0) {
        freeServer(server);
        return nullptr;
    }
    server->listenSocket = s;
    if (port == 0) server->port = boundPort(s);
    bool started = false;
    // Started last, since the thread uses the fields set above at once. Once it runs, it closes
    // the listening socket itself.
    server->requestThread = csockStartThread(portle_requestThread, server, &started);
    if (!started) {
        csockCloseSocket(s);
        freeServer(server);
        return nullptr;
    }
    return server;
}

int portle_destroy(portleServer* server) {
    if (!server) return -1;
    // Set before the wake: a thread woken first could find no stop and go back to sleep.
    __atomic_store_n(&server->stop, 1, __ATOMIC_RELEASE);
    portle_wake(server);
    pthread_join(server->requestThread, nullptr);
    // The bandwidth thread must have ended before freeServer destroys the mutex and the condition.
    portle_stopBandwidth(server);
    freeServer(server);
    return 1;
}
