#pragma once
// Title storage and scheduling: the latest title of every source, and the live source's title
// handed to every endpoint's sink with a due time of now plus the audio still queued for that
// endpoint: what its encoder holds, its ring less what the sender may send at once, and the wait for
// the sender's next piece. Due times never go back per sink.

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
        endpoint() = default;
        endpoint(metadataSink* s, lockedRingBuffer* ring, uint32_t rate, std::chrono::microseconds delay = {})
            : sink(s), outputRing(ring), bitRate(rate), codecDelay(delay)
        {
        }
        metadataSink* sink = nullptr;
        lockedRingBuffer* outputRing = nullptr;
        uint32_t bitRate = 0; // bits per second
        // the audio the encoder holds before its output: the track's first audio reaches the server that
        // much later than the queued bytes alone say
        std::chrono::microseconds codecDelay{0};
        // the audio the encoder took and has not written into the ring yet; unset: none
        std::function<std::chrono::microseconds()> heldAudio;
        // ring bytes the sender's credit lets go at once; unset: the endpoint's sender keeps no credit.
        // A paced sender takes the ring in pieces of a third of a second, so a byte leaves between the
        // moment the credit reaches it and one piece later: half a piece is counted.
        std::function<uint64_t()> creditInHand;
    };
    static constexpr double senderPieceSeconds = 1.0 / 3.0;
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
