#pragma once
// The clients of the level stream: at most maxClients at a time, each on its own thread, all reading
// the one published word of levels.

#include <cstddef>
#include <memory>
#include <vector>

#include "admin/vu/vuLevelStream.h"
#include "base/threads/mutex.h"

class vuLevelStreams {
public:
    static constexpr std::size_t maxClients = 32;

    vuLevelStreams() = default;
    ~vuLevelStreams() { shutdown(); }
    vuLevelStreams(const vuLevelStreams&) = delete;
    vuLevelStreams& operator=(const vuLevelStreams&) = delete;

    // never waits: one atomic store
    void publish(int left, int right);
    // owns the socket from the call on; closes it while disabled or full
    void startStream(int periodMs, int socket);
    void enable();
    // disables, stops and frees every client
    void shutdown();
    std::size_t activeCount();

private:
    void freeFinished(); // m_lock held

    vuPublishedLevels m_levels{0};
    std::atomic<uint32_t> m_publishCount{0};
    Wexo_namespace::mutex m_lock;
    bool m_enabled = true;                               // guarded by m_lock
    std::vector<std::unique_ptr<vuLevelStream>> m_clients; // guarded by m_lock
    uint64_t m_started = 0;                                 // clients started, for their thread names
};

// the process's one set of level-stream clients
vuLevelStreams& vuLevelStreamClients();
