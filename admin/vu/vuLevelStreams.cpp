/*
 * Owns the running level streams and the word of levels they read. publish touches atomics alone,
 * so the thread that calls it is not held up by the client list, which m_lock guards. Ended
 * streams are not removed by their own threads: they stay in the list until startStream or
 * activeCount sweeps them out, or shutdown empties it.
 */
#include "admin/vu/vuLevelStreams.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>

#include "admin/vu/vuLog.h"
#include "base/threads/stackLock.h"

vuLevelStreams& vuLevelStreamClients() {
    static vuLevelStreams clients;
    return clients;
}

void vuLevelStreams::publish(int left, int right) {
    // fetch_add returns the old count, so the first publish carries 1 and differs from the initial
    // 0 that an early client has noted.
    const uint32_t count = m_publishCount.fetch_add(1, std::memory_order_relaxed) + 1;
    m_levels.store(vuPackLevels(count, left, right), std::memory_order_relaxed);
}

void vuLevelStreams::freeFinished() {
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [](const std::unique_ptr<vuLevelStream>& client) { return client->finished(); }),
                    m_clients.end());
}

void vuLevelStreams::startStream(int periodMs, int socket) {
    bool handedOn = false;
    try {
        stackLock guard(m_lock);
        // Swept before the size check, so ended clients do not use up places.
        freeFinished();
        if (socket < 0) return;
        if (!m_enabled) {
            ::close(socket);
            return;
        }
        if (m_clients.size() >= maxClients) {
            ::close(socket);
            vuLog().warning("[VUMETERSTREAM] " + std::to_string(maxClients) +
                            " level-stream clients are connected already; one more is refused");
            return;
        }
        auto client = std::make_unique<vuLevelStream>(socket, periodMs, m_levels);
        // From here the stream's destructor closes the socket. Closing it again in a handler could
        // hit an unrelated descriptor that has been given the same number.
        handedOn = true;
        client->start("vu:" + std::to_string(++m_started));
        m_clients.push_back(std::move(client));
    } catch (const std::exception& failure) {
        if (!handedOn) ::close(socket);
        vuLog().error(std::string("[VUMETERSTREAM] Could not start vuMeter stream because ") + failure.what());
    } catch (...) {
        if (!handedOn) ::close(socket);
        vuLog().error("[VUMETERSTREAM] Could not start vuMeter stream because of an unknown exception");
    }
}

void vuLevelStreams::enable() {
    stackLock guard(m_lock);
    m_enabled = true;
}

void vuLevelStreams::shutdown() {
    std::vector<std::unique_ptr<vuLevelStream>> stopping;
    {
        stackLock guard(m_lock);
        // Disabling and emptying the list under one lock leaves no gap in which startStream could
        // add a client that nobody stops.
        m_enabled = false;
        stopping.swap(m_clients);
    }
    // All are told to stop before the first join, so they wind down side by side, and the joins
    // run without m_lock.
    for (auto& client : stopping) client->stop();
    stopping.clear(); // joins each thread and closes its socket
}

std::size_t vuLevelStreams::activeCount() {
    stackLock guard(m_lock);
    freeFinished();
    return m_clients.size();
}
