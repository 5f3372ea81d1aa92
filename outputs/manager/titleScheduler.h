#pragma once
// Title storage and scheduling: the latest title of every source, and the live source's title
// handed to every endpoint's sink with a due time of now plus the audio still queued for that
// endpoint. Due times never go back per sink.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "audio/sources/sourceId.h"
#include "audio/sources/titleRecord.h"
#include "base/threads/mutex.h"

class lockedRingBuffer;
class metadataSink;

class titleScheduler {
public:
    struct endpoint {
        metadataSink* sink = nullptr;
        lockedRingBuffer* outputRing = nullptr;
        uint32_t bitRate = 0; // bits per second
        // the audio the encoder holds before its output: the track's first audio reaches the server that
        // much later than the queued bytes alone say
        std::chrono::microseconds codecDelay{0};
    };
    using liveSourceFunction = std::function<sourceId()>;
    using clockFunction = std::function<int64_t()>;
    using flagFunction = std::function<bool()>;

    // clock: milliseconds of the process clock (timeMillis); crossfadeOn: whether the distributor cross-fades
    titleScheduler(liveSourceFunction liveSource, clockFunction clock, flagFunction crossfadeOn);
    titleScheduler(const titleScheduler&) = delete;
    titleScheduler& operator=(const titleScheduler&) = delete;

    // every sink starts without a last due time
    void addEndpoint(const endpoint& e);
    void clearEndpoints();

    void setTitle(const titleRecord& title, const sourceId& source, bool crossfading);
    void setActiveSource(const sourceId& source, bool crossfading, bool force);
    void forgetTitle(const sourceId& source);
    // no titles, active source none
    void clearTitles();

    sourceId activeSource();
    bool storedTitle(const sourceId& source, titleRecord& title);

private:
    void scheduleTitle(const titleRecord& title, const sourceId& source, bool crossfading);

    Wexo_namespace::mutex m_lock;
    std::map<sourceId, titleRecord> m_titles;
    sourceId m_activeSource;
    std::vector<endpoint> m_endpoints;
    std::vector<int64_t> m_lastDueTimes; // one per endpoint, 0 before its first title
    liveSourceFunction m_liveSource;
    clockFunction m_clock;
    flagFunction m_crossfadeOn;
};
