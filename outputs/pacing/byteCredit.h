#pragma once
// Byte-credit pacing: a sender may take from its encoder's ring the bytes that the elapsed time
// allows at the stream's bit rate, less what it took since the count started. The ring's rate
// field, once the encoder has measured it, takes the place of the configured bit rate.

#include <cstdint>
#include <functional>
#include <string>

class lockedRingBuffer;

class byteCredit {
public:
    using clock_t = std::function<uint64_t()>;
    // The most credit a sender carries, in seconds of audio: after a stretch without audio (a DJ
    // who stalled) it does not pay the missed time back in one burst, and its rate returns to the
    // bit rate.
    static constexpr int capSeconds = 3;

    // logTag starts every warning and debug line; debugOn is asked before each debug line
    byteCredit(int32_t bitRate, lockedRingBuffer& ring, std::string logTag, std::function<bool()> debugOn);

    // the millisecond clock; timeMillis unless a test sets another
    void setClock(clock_t clock) { m_clock = std::move(clock); }

    void restartCredit();
    // bytes that may be taken now; 0 below one third of a second's worth, at most capSeconds' worth
    uint64_t computeCredit();
    // what the caller really took from the ring
    void take(uint64_t n) { m_creditTaken += n; }

    // milliseconds of the clock until computeCredit grants again (0: it does now; UINT64_MAX: never)
    uint64_t millisUntilFloor();

    // the bytes the elapsed time allows since the restart, nothing subtracted
    uint64_t rawCredit();
    uint64_t creditTaken() const { return m_creditTaken; }
    uint64_t creditStart() const { return m_creditStart; }
    int32_t bitRate() const { return m_bitRate; }

private:
    double effectiveRate();

    const int32_t m_bitRate;
    lockedRingBuffer& m_ring;
    const std::string m_logTag;
    std::function<bool()> m_debugOn;
    clock_t m_clock;
    uint64_t m_creditStart = 0;
    uint64_t m_creditTaken = 0;
};
