// Portle's bandwidth thread: it paces the bodies of pages with a rate, and exists only once a page has
// one. While no page has a rate it waits on the server's condition; a stop or a new rate wakes it.

#include <pthread.h>
#include <time.h>

#include <cstdint>

#include "base/net/csock/csock.h"
#include "base/net/portle/portleServer.h"
#include "base/threads/thread.h"

namespace {

bool anyPageHasRate(const portleServer* server) {
    for (const portlePage* page = server->pages; page; page = page->next)
        if (page->rate != 0) return true;
    return false;
}

// true when a connection may now send more than before
bool bandwidthPass(portleServer* server, double elapsed) {
    bool moved = false;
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
        if (allowed > c->allowedEnd) moved = true;
        c->allowedEnd = allowed;
        if (server->totalBandwidth != 0) remaining -= static_cast<std::int64_t>(rate);
    }
    if (remaining < INT32_MIN) remaining = INT32_MIN;
    server->remainingBandwidth = static_cast<std::uint32_t>(static_cast<std::int32_t>(remaining));
    return moved;
}

timespec monotonicAfter(long millis) {
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += millis / 1000;
    at.tv_nsec += (millis % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
    return at;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void* bandwidthThread(void* argument) {
    portleServer* server = static_cast<portleServer*>(argument);
    nameThisThread("portle:bw");
    pthread_mutex_lock(&server->lock);
    // elapsed time on the monotonic clock: a step of the wall clock must neither release a whole body
    // at once nor lose a pass
    std::uint64_t previous = portle_monotonicMillis();
    while (!portle_stopSet(server)) {
        if (!anyPageHasRate(server)) {
            pthread_cond_wait(&server->bandwidthWake, &server->lock);
            previous = portle_monotonicMillis();
            continue;
        }
        // the pass's pause, ended early only by a stop: a changed rate counts from the pass that ends it
        const long pause = static_cast<long>(1000 / (server->passesPerSecond ? server->passesPerSecond : 1));
        const timespec due = monotonicAfter(pause);
        for (timespec now = monotonicAfter(0); !portle_stopSet(server) && before(now, due); now = monotonicAfter(0))
            pthread_cond_timedwait(&server->bandwidthWake, &server->lock, &due);
        if (portle_stopSet(server)) break;
        const std::uint64_t now = portle_monotonicMillis();
        const double elapsed = static_cast<double>(now - previous) / 1000.0;
        previous = now;
        if (bandwidthPass(server, elapsed)) portle_wake(server);
    }
    pthread_mutex_unlock(&server->lock);
    return nullptr;
}

} // namespace

void portle_bandwidthNeeded(portleServer* server) {
    if (server->bandwidthStarted) {
        pthread_cond_broadcast(&server->bandwidthWake);
        return;
    }
    bool started = false;
    server->bandwidthThread = csockStartThread(bandwidthThread, server, &started);
    server->bandwidthStarted = started ? 1 : 0;
}

void portle_stopBandwidth(portleServer* server) {
    pthread_mutex_lock(&server->lock);
    const bool started = server->bandwidthStarted != 0;
    pthread_cond_broadcast(&server->bandwidthWake);
    pthread_mutex_unlock(&server->lock);
    if (started) pthread_join(server->bandwidthThread, nullptr);
}
