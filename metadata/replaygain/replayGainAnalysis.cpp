/*
 * Turns a stream of samples into one gain figure. analyzeSamples gathers samples into a block per
 * side, finishBlock filters each full block and counts its level in the histogram, and titleGain
 * reads the gain off that histogram at the end. A part-filled block waits for the next call, with
 * its length in m_filled, and does not count until it is full.
 */
#include "metadata/replaygain/replayGainAnalysis.h"

#include <cmath>

std::uint64_t replayGainAnalysis::blockLengthFor(std::uint32_t sampleRate)
{
    std::size_t row = 0;
    return replayGainRateRow(sampleRate, row) ? replayGainRates[row].blockLength : 0;
}

std::unique_ptr<replayGainAnalysis> replayGainAnalysis::create(std::uint32_t sampleRate)
{
    std::size_t row = 0;
    if (!replayGainRateRow(sampleRate, row))
        return nullptr;
    return std::make_unique<replayGainAnalysis>(replayGainRates[row].blockLength, row);
}

replayGainAnalysis::replayGainAnalysis(std::uint64_t blockLength, std::size_t row)
    : m_blockLength(blockLength), m_left(blockLength), m_right(blockLength), m_leftButterworth(row),
      m_rightButterworth(row), m_leftYule(row), m_rightYule(row), m_histogram(histogramSteps, 0)
{
}

void replayGainAnalysis::analyzeSamples(const float* samples, std::uint32_t channels, std::uint64_t frames)
{
    if (channels == 0)
        return;
    while (frames > 0) {
        const std::uint64_t room = m_blockLength - m_filled;
        // With blocks of 2205 and 2000 already filled, 1000 frames are split: 205 complete the
        // block and 795 begin the next.
        const std::uint64_t take = frames < room ? frames : room;
        for (std::uint64_t i = 0; i < take; ++i) {
            m_left[m_filled + i] = samples[0];
            m_right[m_filled + i] = channels < 2 ? samples[0] : samples[1];
            samples += channels;
        }
        m_filled += take;
        frames -= take;
        if (m_filled == m_blockLength)
            finishBlock();
    }
}

void replayGainAnalysis::finishBlock()
{
    // The filters live as long as the analysis and carry over from block to block, so samples must
    // pass once and in order.
    for (std::uint64_t i = 0; i < m_blockLength; ++i)
        m_left[i] = m_leftButterworth.step(m_leftYule.step(m_left[i]));
    for (std::uint64_t i = 0; i < m_blockLength; ++i)
        m_right[i] = m_rightButterworth.step(m_rightYule.step(m_right[i]));
    ++m_histogram[blockLevel(m_left.data(), m_right.data(), m_blockLength)];
    m_filled = 0;
}

std::uint32_t replayGainAnalysis::blockLevel(const float* left, const float* right, std::uint64_t n)
{
    double sumLeft = 0.0;
    double sumRight = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
        sumLeft += double(left[i] * left[i]);
        sumRight += double(right[i] * right[i]);
    }
    // In hundredths of a decibel: a constant 1000 on both sides has mean square 1000000, logarithm
    // 6 and so step 6000, or 60 dB. The tiny addend keeps silence from taking the logarithm of
    // zero.
    const double level = 1000.0 * std::log10((sumRight + sumLeft) / double(n) * 0.5 + 1e-37);
    // Written as a negation so that NaN also lands in step 0.
    if (!(level > 0.0))
        return 0;
    if (level >= double(histogramSteps))
        return histogramSteps - 1;
    return static_cast<std::uint32_t>(level);
}

std::uint64_t replayGainAnalysis::completedBlocks() const
{
    std::uint64_t total = 0;
    for (std::uint32_t count : m_histogram)
        total += count;
    return total;
}

float replayGainAnalysis::titleGain() const
{
    const std::uint64_t total = completedBlocks();
    if (total == 0)
        return 0.0f;
    // Of 30 blocks the loudest 2 count, 1.5 rounded up. With 1 block in step 7000 and 3 in step
    // 6900, the walk down has 1 left to find after the first and stops at 6900, for a gain of -69
    // + 64.82 = -4.18 dB. loudest stays at least 1, so empty steps above step 0 do not end the
    // walk.
    auto loudest = static_cast<std::uint64_t>(std::ceil(double(total) * 0.05));
    std::size_t step = histogramSteps - 1;
    for (;; --step) {
        if (m_histogram[step] >= loudest || step == 0)
            break;
        loudest -= m_histogram[step];
    }
    return static_cast<float>(step) / -100.0f + 64.82f;
}
