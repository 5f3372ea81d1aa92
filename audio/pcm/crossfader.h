#pragma once
// Delays one encoder's PCM by a fade length and, when a fade starts, mixes the delayed tail of the old
// material with the incoming new material under a linear fade. Works on the encoder's own format.
// A fade length of 0 (or a negative setting) passes the audio through unchanged.

#include <cstdint>

#include "base/buffers/circularBuffer.h"

class crossfader {
public:
    // the longest delay line: 30 s of 96 kHz stereo, the largest cross-fade the configuration admits
    static constexpr int64_t maxFadeLength = 30 * 96000 * 2 * 2;

    // a delay line that cannot be allocated fails with "crossfader cannot allocate a delay line of N bytes";
    // one longer than maxFadeLength fails the same way, with " (at most maxFadeLength)" added
    crossfader(int64_t seconds, int64_t sampleRate, int64_t channels);
    ~crossfader();
    crossfader(const crossfader&) = delete;
    crossfader& operator=(const crossfader&) = delete;

    void setLength(int64_t seconds, int64_t sampleRate, int64_t channels);
    void startFade();

    // bytes written to output (at most outputCapacity, never more than inputBytes)
    uint64_t process(const int16_t* input, uint64_t inputBytes, int16_t* output, uint64_t outputCapacity);

    int64_t fadeLength() const { return m_fadeLength; }
    uint64_t held() const { return m_delayLine.size(); }
    uint64_t remaining() const { return m_remaining; }

private:
    uint64_t mix(const int16_t* input, uint64_t inputBytes, int16_t* output, uint64_t outputCapacity);

    int64_t m_sampleRate = 0;
    int64_t m_channels = 0;
    int64_t m_fadeSeconds = 0;
    int64_t m_fadeLength = 0;
    circularBuffer<> m_delayLine;
    uint64_t m_remaining = 0;
    uint64_t m_bytesIn = 0;
    uint64_t m_bytesOut = 0;
};
