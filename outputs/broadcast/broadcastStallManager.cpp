/*
 * Tracks which senders are stalled and lets them wait before they try again, emptying the sender's
 * ring meanwhile when clearWhileWaiting allows it. The map of flags and the two counts change
 * together under m_lock, so the counts match the map between calls. The waiting functions work
 * through gBroadcastStallManager, which must be set by then.
 */
#include "outputs/broadcast/broadcastStallManager.h"

#include <algorithm>
#include <chrono>

#include <stdexcept>
#include <string>

#include "base/buffers/lockedRingBuffer.h"
#include "outputs/log/streamLog.h"
#include "base/threads/stackLock.h"
#include "base/util/stopFlag.h"

broadcastStallManager* gBroadcastStallManager = nullptr;

// The caller must hold m_lock, also for as long as it uses the iterator.
std::map<const baseBroadcaster*, bool>::iterator broadcastStallManager::findRegistered(const baseBroadcaster* b,
                                                                                        const char* operation)
{
    auto it = m_broadcasters.find(b);
    if (it == m_broadcasters.end())
        throw std::logic_error(std::string(operation) + " broadcaster not registered");
    return it;
}

void broadcastStallManager::registerBroadcaster(const baseBroadcaster* b)
{
    stackLock guard(m_lock);
    if (m_broadcasters.count(b))
        throw std::logic_error(std::string("registerBroadcaster") + " broadcaster already registered");
    m_broadcasters[b] = false;
    ++m_registeredCount;
}

void broadcastStallManager::unregisterBroadcaster(const baseBroadcaster* b)
{
    stackLock guard(m_lock);
    auto it = findRegistered(b, "unregisterBroadcaster");
    if (it->second)
        --m_stalledCount;
    m_broadcasters.erase(it);
    --m_registeredCount;
}

void broadcastStallManager::setStall(const baseBroadcaster* b, bool stalled)
{
    stackLock guard(m_lock);
    auto it = findRegistered(b, "setStall");
    // Repeating a state changes nothing, so two calls with true count one stall.
    if (it->second == stalled)
        return;
    it->second = stalled;
    m_stalledCount += stalled ? 1 : -1;
}

// True with timed content or while some registered sender is not stalled: 1 stalled of 2 gives
// true, 2 of 2 gives false, and the ring is then kept. The caller must have been marked by
// setStall.
bool broadcastStallManager::clearWhileWaiting(const baseBroadcaster* b)
{
    stackLock guard(m_lock);
    auto it = findRegistered(b, "clearWhileWaiting");
    if (!it->second)
        throw std::logic_error(std::string("clearWhileWaiting") + " broadcaster is not marked as stalled");
    return m_timedContent || m_stalledCount < m_registeredCount;
}

void broadcastStallManager::setTimedContent(bool timed)
{
    stackLock guard(m_lock);
    if (timed != m_timedContent)
        streamLog().info(std::string("[BROADCASTSTALLMANAGER] Timed content set to ") +
                          (timed ? "TRUE" : "FALSE"));
    m_timedContent = timed;
}

bool broadcastStallManager::isStalled(const baseBroadcaster* b)
{
    stackLock guard(m_lock);
    const auto it = m_broadcasters.find(b);
    return it != m_broadcasters.end() && it->second;
}

int32_t broadcastStallManager::registeredCount()
{
    stackLock guard(m_lock);
    return m_registeredCount;
}

int32_t broadcastStallManager::stalledCount()
{
    stackLock guard(m_lock);
    return m_stalledCount;
}

void broadcastStallManager::waitWhileStalled(const baseBroadcaster* b, int32_t seconds, lockedRingBuffer& ring)
{
    const int step = gBroadcastStallManager->stepMillis();
    waitWhileStalledFor(b, seconds > 0 ? seconds * step : 0, ring);
}

void broadcastStallManager::waitWhileStalledFor(const baseBroadcaster* b, int ms, lockedRingBuffer& ring,
                                                uint32_t keep)
{
    broadcastStallManager& manager = *gBroadcastStallManager;
    // a sender that is down stays marked after the wait, until it streams again
    const bool wasStalled = manager.isStalled(b);
    manager.setStall(b, true);
    try {
        // With 2500 ms and a step of 1000 the waits are 1000, 1000 and 500. After each one the
        // ring is cleared only if it holds more than keep; a stop ends the loop.
        for (int left = ms; left > 0; left -= manager.stepMillis()) {
            // the back-off's one-second steps: a stalled ring is emptied once a second
            if (waitForStop(std::min(left, manager.stepMillis())))
                break;
            if (manager.clearWhileWaiting(b) && ring.fill() > keep)
                ring.clear();
        }
    } catch (...) {
        // The earlier mark is put back here too, or a sender would stay counted as stalled after
        // an error.
        manager.setStall(b, wasStalled);
        throw;
    }
    manager.setStall(b, wasStalled);
}

// Returns the milliseconds still to wait, 0 after a stop. With 5 seconds, a step of 1000 and half
// a ring filled 1500 ms after the first wait, the rest is 4000 and 2500 comes back.
int broadcastStallManager::waitForData(const baseBroadcaster*, int32_t seconds, lockedRingBuffer& ring)
{
    if (seconds <= 0)
        return 0;
    const int step = gBroadcastStallManager->stepMillis();
    // the first second is always waited, so a connection never starts again at once
    if (waitForStop(step))
        return 0;
    const int rest = (seconds - 1) * step;
    const uint32_t half = ring.size() >> 1;
    if (ring.fill() >= half)
        return rest;
    // then until the encoder has written half a ring, the rest of the time or a stop
    const auto started = std::chrono::steady_clock::now();
    ring.waitForFill(half, rest);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return stopRequested() ? 0 : std::max<int>(0, rest - static_cast<int>(waited));
}
