#pragma once
// While no encoder takes the blocks, nothing holds the decode thread back: it would race through the
// playlist at full speed, with a title and log lines for every track. The pacer makes it wait out the
// playing time of what it handed on instead, on the process clock (so timemultiplier speeds it up as
// it does the senders' pacing). Time lost to a slow step is not made up by hurrying later.

#include <chrono>
#include <cstdint>
#include <functional>

class blockPacer {
public:
    using processClock = std::function<uint64_t()>; // process milliseconds
    using multiplier = std::function<int64_t()>;
    using realWait = std::function<void(std::chrono::milliseconds)>;

    // lateness up to this much process time is made up by shorter waits; more starts afresh
    static constexpr double lateSlackMilliseconds = 250.0;

    // timeMillis and gTimeMultiplier; the wait ends at once when the station stops
    blockPacer();
    blockPacer(processClock now, multiplier factor, realWait wait);

    // The thread has handed on this much audio in all (handedAudio::nanoseconds). Without encoders
    // waits until the audio since the last call would have played; with them only notes the total.
    void pace(uint64_t handedNanoseconds, bool encodersTakeBlocks);

private:
    processClock m_now;
    multiplier m_factor;
    realWait m_wait;
    uint64_t m_handed = 0;
    bool m_pacing = false;
    double m_due = 0.0; // process milliseconds by which the audio handed on so far has played
};
