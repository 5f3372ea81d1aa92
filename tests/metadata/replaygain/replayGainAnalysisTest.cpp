/*
 * Checks the loudness analysis on its own, without any audio file format. Samples go in
 * interleaved and on the scale of 16-bit integers, blocks of 50 ms are sorted by level into a
 * histogram, and titleGain turns the loudest five percent into a gain. Some tests run that whole
 * path through gainOf, others fill the histogram or call blockLevel directly to pin down one
 * stage. The last test compares the whole path with the replaygain filter of ffmpeg and needs sox
 * and ffmpeg.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "metadata/replaygain/replayGainAnalysis.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

using testSupport::quoted;
using testSupport::run;
using testSupport::tempFolder;

namespace {

// Each call makes a new analysis, so no histogram carries over between measurements. An
// unsupported rate throws, which fails the test instead of using a null pointer. The length passed
// on is in frames, so channels must not be 0.
float gainOf(std::uint32_t rate, std::uint32_t channels, const std::vector<float>& samples)
{
    auto analysis = replayGainAnalysis::create(rate);
    if (!analysis)
        throw std::runtime_error("no analysis");
    analysis->analyzeSamples(samples.data(), channels, samples.size() / channels);
    return analysis->titleGain();
}

// A 1000 Hz tone rounded to whole sample values. Each channel runs 0.3 radians ahead of the one
// before it, so left and right differ and a mix-up of channels can show in the result.
std::vector<float> sine(std::uint32_t rate, std::uint32_t channels, std::uint64_t frames, double amplitude)
{
    std::vector<float> samples;
    for (std::uint64_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c)
            samples.push_back(static_cast<float>(
                std::round(amplitude * std::sin(2 * M_PI * 1000.0 * double(i) / rate + c * 0.3))));
    return samples;
}

} // namespace

TEST(ReplayGainAnalysis, RatesAndBlockLengths) {
    struct row {
        std::uint32_t rate;
        std::uint64_t blockLength;
    };
    // A block is a twentieth of a second, rounded to the nearest frame: 22050 / 20 = 1102.5 gives
    // 1103 and 11025 / 20 = 551.25 gives 551. A length of 0 marks a rate for which create must
    // return null.
    const row rows[] = {{96000, 4800}, {88200, 4410}, {64000, 3200}, {48000, 2400}, {44100, 2205}, {32000, 1600},
                        {24000, 1200}, {22050, 1103}, {16000, 800},  {12000, 600},  {11025, 551},  {8000, 400},
                        {37800, 0},    {44101, 0},    {0, 0}};
    for (const row& r : rows) {
        auto analysis = replayGainAnalysis::create(r.rate);
        EXPECT_EQ(analysis != nullptr, r.blockLength != 0) << r.rate;
        if (analysis) {
            EXPECT_EQ(analysis->blockLength(), r.blockLength) << r.rate;
        }
    }
}

TEST(ReplayGainAnalysis, FilterRowsFor44100AreThePublishedOnes) {
    std::size_t row = 0;
    ASSERT_TRUE(replayGainRateRow(44100, row));
    EXPECT_FLOAT_EQ(replayGainYuleB[row][0], 0.0541865639f);
    EXPECT_FLOAT_EQ(replayGainYuleB[row][1], -0.0291100778f);
    const float butterB[] = {0.98500174f, -1.97000349f, 0.98500174f};
    // The feedback row has two values because the leading coefficient of 1 is not stored; index 0
    // belongs to the previous output.
    const float butterA[] = {-1.96977854f, 0.97022849f};
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(replayGainButterB[row][i], butterB[i]);
    for (int i = 0; i < 2; ++i)
        EXPECT_FLOAT_EQ(replayGainButterA[row][i], butterA[i]);
}

TEST(ReplayGainAnalysis, EdgeCases) {
    const auto loud = sine(44100, 2, 44100, 12000);
    std::vector<float> mono;
    // Even indexes are the left channel of the interleaved pair.
    for (std::size_t i = 0; i < loud.size(); i += 2)
        mono.push_back(loud[i]);
    std::vector<float> equalStereo;
    for (float s : mono) {
        equalStereo.push_back(s);
        equalStereo.push_back(s);
    }
    // Channels three to six carry large values that would shift the gain if they were counted.
    std::vector<float> sixChannels;
    for (std::size_t i = 0; i < loud.size(); i += 2)
        for (float extra : {loud[i], loud[i + 1], 32767.0f, -32768.0f, 5.0f, 1e6f})
            sixChannels.push_back(extra);

    // A block at 44100 has 2205 frames, so 2204 complete none and the gain stays 0. One frame more
    // completes a silent block at step 0, which gives the full 64.82.
    EXPECT_EQ(gainOf(44100, 2, std::vector<float>(2 * 2204, 20000.0f)), 0.0f) << "no block completed";
    EXPECT_FLOAT_EQ(gainOf(44100, 2, std::vector<float>(2 * 2205, 0.0f)), 64.82f) << "one block of silence";
    EXPECT_EQ(gainOf(44100, 1, mono), gainOf(44100, 2, equalStereo)) << "mono is both channels";
    EXPECT_EQ(gainOf(44100, 6, sixChannels), gainOf(44100, 2, loud)) << "only two channels count";
    EXPECT_LT(gainOf(44100, 2, loud), 0.0f) << "a loud sine needs attenuation";
}

TEST(ReplayGainAnalysis, LoudestFivePercentOfTheHistogram) {
    struct row {
        std::vector<std::pair<std::size_t, std::uint32_t>> steps; // step, blocks
        float gain;
    };
    // The gain is 64.82 minus a hundredth of the step at which the count from the loud end reaches
    // five percent. Of 100 blocks that is 5: in the second row 3 at step 7100 and 2 at 7000 reach
    // it at 7000, so 64.82 - 70 = -5.18. The third row has 5 at 7100 already and gives -6.18. With
    // 7 blocks a single one is enough.
    const row rows[] = {
        {{{0, 95}, {7000, 5}}, -5.1800003f},
        {{{0, 95}, {7100, 3}, {7000, 2}}, -5.1800003f},
        {{{0, 93}, {7100, 5}, {7000, 2}}, -6.1800003f},
        {{{6481, 7}}, 0.01000214f},
        {{{11999, 1}, {100, 999}}, 100 / -100.0f + 64.82f}, // 1,000 blocks: the 50 loudest
    };
    for (const row& r : rows) {
        replayGainAnalysis analysis(2205, 4);
        for (const auto& [step, blocks] : r.steps)
            analysis.histogram()[step] = blocks;
        // Floats near 5 lie about 5e-7 apart, so this tolerance asks for the very same float
        // there, hence expected values such as -5.1800003f.
        EXPECT_NEAR(analysis.titleGain(), r.gain, 1e-7);
    }
}

// Levels are steps of 0.01 dB from 0 to 11999. Silence has no finite logarithm and must land on 0,
// and 3e38 would be some 770 dB and must stop at the last step. Full scale is 9030.87 steps, so
// the fraction is cut off, not rounded.
TEST(ReplayGainAnalysis, BlockLevelIsClamped) {
    const std::vector<float> silence(100, 0.0f);
    const std::vector<float> huge(100, 3e38f);
    const std::vector<float> fullScale(100, 32767.0f);
    EXPECT_EQ(replayGainAnalysis::blockLevel(silence.data(), silence.data(), 100), 0u);
    EXPECT_EQ(replayGainAnalysis::blockLevel(huge.data(), huge.data(), 100), 11999u);
    // 20 log10(32767) = 90.3 dB
    EXPECT_EQ(replayGainAnalysis::blockLevel(fullScale.data(), fullScale.data(), 100), 9030u);
}

// The same PCM measured by an independent program, at every rate of the table.
TEST(ReplayGainAnalysis, AgreesWithAnIndependentMeasurement) {
    tempFolder folder;
    const std::string raw = folder.file("in.raw");
    const char* sources[] = {"synth 10.5 pinknoise vol 0.5", "synth 5.03 sine 440 vol 0.3 : synth 5 sine 3000 vol 0.9"};
    const std::uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    const std::regex trackGain("track_gain = ([-+0-9.]+) dB");
    for (const char* source : sources) {
        for (std::uint32_t rate : rates) {
            run("sox -R -n -r " + std::to_string(rate) + " -c 2 -b 16 -e signed -t raw " + quoted(raw) + " " + source);
            const std::string bytes = testSupport::readFile(raw);
            std::vector<float> samples(bytes.size() / 2);
            // The raw file holds signed 16-bit samples; memcpy reads each pair of bytes without
            // relying on the alignment of the string.
            for (std::size_t i = 0; i < samples.size(); ++i) {
                std::int16_t s;
                std::memcpy(&s, bytes.data() + 2 * i, 2);
                samples[i] = s;
            }
            // Raw input has no header, so format, rate and channels are given before -i. ffmpeg
            // reports on standard error, which is why that is redirected into the captured output.
            const std::string report = run("ffmpeg -hide_banner -nostats -f s16le -ar " + std::to_string(rate) +
                                           " -ac 2 -i " + quoted(raw) + " -af replaygain -f null - 2>&1");
            std::smatch found;
            ASSERT_TRUE(std::regex_search(report, found, trackGain)) << report;
            EXPECT_NEAR(gainOf(rate, 2, samples), std::stod(found[1]), 0.05) << source << " at " << rate;
        }
    }
}
