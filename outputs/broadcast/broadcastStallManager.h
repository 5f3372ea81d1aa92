#pragma once
// The table of every stream sender and whether its connection is down ("stalled"). A stalled
// sender's encoder output is thrown away once a second while the programme is timed content or
// another sender still streams, so that it never holds the others back; when every sender is
// stalled and the playlist plays, the output stays and the programme waits for a server.

#include <chrono>
#include <cstdint>
#include <map>

#include "base/threads/mutex.h"

class baseBroadcaster;
class lockedRingBuffer;

class broadcastStallManager {
public:
    // step: the length of one second of the back-off waits (a test's own table shortens them)
    explicit broadcastStallManager(std::chrono::milliseconds step = std::chrono::seconds(1)) : m_step(step) {}
    broadcastStallManager(const broadcastStallManager&) = delete;
    broadcastStallManager& operator=(const broadcastStallManager&) = delete;

    // std::logic_error for a sender registered twice, or one that is not registered
    void registerBroadcaster(const baseBroadcaster* b);
    void unregisterBroadcaster(const baseBroadcaster* b);
    void setStall(const baseBroadcaster* b, bool stalled);
    // whether a stalled sender's ring is to be emptied now; std::logic_error when b is not stalled
    bool clearWhileWaiting(const baseBroadcaster* b);
    void setTimedContent(bool timed);
    // false for a sender that is not registered
    bool isStalled(const baseBroadcaster* b);

    int32_t registeredCount();
    int32_t stalledCount();

    // The back-off waits of a sender after a failure, on gBroadcastStallManager, one-second steps,
    // each ended within a second by the stop flag.
    static void waitWhileStalled(const baseBroadcaster* b, int32_t seconds, lockedRingBuffer& ring);
    // keep: a ring that holds no more than this is left as it is when it would be emptied
    static void waitWhileStalledFor(const baseBroadcaster* b, int ms, lockedRingBuffer& ring, uint32_t keep = 0);
    // gives the milliseconds of its time it did not need (it ends once the ring holds half its size)
    static int waitForData(const baseBroadcaster* b, int32_t seconds, lockedRingBuffer& ring);
    int stepMillis() const { return static_cast<int>(m_step.count()); }

private:
    std::map<const baseBroadcaster*, bool>::iterator findRegistered(const baseBroadcaster* b, const char* operation);

    const std::chrono::milliseconds m_step;
    Wexo_namespace::mutex m_lock;
    std::map<const baseBroadcaster*, bool> m_broadcasters;
    bool m_timedContent = false;
    int32_t m_registeredCount = 0;
    int32_t m_stalledCount = 0;
};

// the one table of a run, created before any sender and deleted after the last; null otherwise
extern broadcastStallManager* gBroadcastStallManager;
