#pragma once
// One client of the level stream: after the header, every period a record of the latest levels, on a
// thread of its own. The levels come from one published word that the audio stores without a lock.

#include <atomic>
#include <cstdint>
#include <string>

#include "admin/vu/vuWake.h"
#include "base/threads/thread.h"

// the latest levels: a publish count in the high half, left + 1 and right + 1 (0: none) below
using vuPublishedLevels = std::atomic<uint64_t>;
uint64_t vuPackLevels(uint32_t count, int left, int right);

class vuLevelStream {
public:
    static constexpr int minPeriodMs = 10;
    static constexpr int maxPeriodMs = 60000;
    static constexpr int defaultPeriodMs = 100;

    // owns the socket from here on; the period is clamped to minPeriodMs..maxPeriodMs
    vuLevelStream(int socket, int periodMs, const vuPublishedLevels& levels);
    // stops and joins the thread, then closes the socket
    ~vuLevelStream();
    vuLevelStream(const vuLevelStream&) = delete;
    vuLevelStream& operator=(const vuLevelStream&) = delete;

    void start(const std::string& threadName);
    void stop();
    bool finished() const { return m_finished.load(); }
    int periodMs() const { return m_periodMs; }

    // the bytes that announce the stream, and one record (empty when neither level exists)
    static const std::string header;
    static std::string record(int left, int right);

private:
    struct threadBody {
        vuLevelStream* owner;
        int operator()() { return owner->serve(); }
    };
    int serve();

    const int m_socket;
    const int m_periodMs;
    const vuPublishedLevels& m_levels;
    // levels published before the client came are not its own: it waits for the next block
    const uint32_t m_countAtStart;
    vuWake m_wake;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_finished{false};
    Tthread<threadBody> m_thread;
};
