#pragma once
// Loudness of one track by the published ReplayGain method: an equal-loudness filter per channel
// (10th-order Yule-Walker, then a 2nd-order Butterworth high-pass), 50 ms blocks whose mean square
// goes into a histogram of 0.01 dB steps, and the gain that brings the level the loudest 5 % of the
// blocks reach to 64.82 dB. Pure computation: no I/O, no logging, no locks.

#include <cstdint>
#include <memory>
#include <vector>

#include "metadata/replaygain/replayGainFilters.h"

class replayGainAnalysis {
public:
    static constexpr std::size_t histogramSteps = 12000;

    // none for a rate outside the filter tables; nothing is allocated then
    static std::unique_ptr<replayGainAnalysis> create(std::uint32_t sampleRate);
    // samples per channel in one 50 ms block at the rate, 0 for an unsupported rate
    static std::uint64_t blockLengthFor(std::uint32_t sampleRate);

    // interleaved samples on the 16-bit scale (full scale 32767); with one channel it is used for
    // both sides, with more than two only the first two count
    void analyzeSamples(const float* samples, std::uint32_t channels, std::uint64_t frames);
    // the track gain in dB; 0 without a completed block
    float titleGain() const;
    // the histogram step of one filtered block of n samples per side
    static std::uint32_t blockLevel(const float* left, const float* right, std::uint64_t n);

    std::uint64_t blockLength() const { return m_blockLength; }
    std::uint64_t completedBlocks() const;

    replayGainAnalysis(const replayGainAnalysis&) = delete;
    replayGainAnalysis& operator=(const replayGainAnalysis&) = delete;

    // only for create and for tests that fill the histogram directly
    replayGainAnalysis(std::uint64_t blockLength, std::size_t row);
    std::vector<std::uint32_t>& histogram() { return m_histogram; }

private:
    void finishBlock();

    std::uint64_t m_blockLength;
    std::uint64_t m_filled = 0;
    std::vector<float> m_left;
    std::vector<float> m_right;
    butterworthFilter m_leftButterworth;
    butterworthFilter m_rightButterworth;
    yuleFilter m_leftYule;
    yuleFilter m_rightYule;
    std::vector<std::uint32_t> m_histogram;
};
