#pragma once
// The two stages of the ReplayGain equal-loudness filter and the rate table that picks their
// coefficient rows. Products are taken in single precision and summed in double precision.

#include <cstddef>
#include <cstdint>

struct replayGainRate {
    std::uint32_t sampleRate;
    std::uint64_t blockLength; // samples in 50 ms, halves rounded up
};

constexpr std::size_t replayGainRateCount = 12;
extern const replayGainRate replayGainRates[replayGainRateCount];

// the coefficient row for a rate; false when the rate has none
bool replayGainRateRow(std::uint32_t sampleRate, std::size_t& row);

// the published coefficients rounded to single precision; a0 = 1 is not stored
extern const float replayGainYuleB[replayGainRateCount][11];
extern const float replayGainYuleA[replayGainRateCount][10];
extern const float replayGainButterB[replayGainRateCount][3];
extern const float replayGainButterA[replayGainRateCount][2];

class yuleFilter {
public:
    explicit yuleFilter(std::size_t row) : m_b(replayGainYuleB[row]), m_a(replayGainYuleA[row]) {}
    float step(float x);

private:
    float m_x[10] = {};
    float m_y[10] = {};
    const float* m_b;
    const float* m_a;
};

class butterworthFilter {
public:
    explicit butterworthFilter(std::size_t row) : m_b(replayGainButterB[row]), m_a(replayGainButterA[row]) {}
    float step(float x);

private:
    float m_x[2] = {};
    float m_y[2] = {};
    const float* m_b;
    const float* m_a;
};
