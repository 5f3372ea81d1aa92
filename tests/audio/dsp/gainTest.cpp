/*
 * Checks the arithmetic and limits of dsp_gain on its own, without a manager. A gain in dB is set
 * first, then blocks are converted in place or into a second buffer, and both forms must agree.
 * Sizes are in bytes and must cover whole 16-bit samples. Gains beyond 60 dB either way or not
 * finite are replaced when set, with a warning caught through the log hook.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/dsp/dsp_gain.h"
#include "audio/pcm/pcmLog.h"

TEST(dsp_gain, samplesAreScaledTruncatedAndClamped)
{
    // A factor of one half, about -6.02 dB. It turns 3 into 1.5 and -3 into -1.5, which become 1
    // and -1, so truncation goes towards zero and not downwards.
    const double half = 20 * std::log10(0.5);
    const struct {
        double db;
        int16_t in, out;
    } cases[] = {
        {6, 20000, 32767},  {6, -20000, -32768}, {half, 3, 1},      {half, -3, -1},   {-2.5, 10000, 7498},
        {0, 32767, 32767},  {0, -32768, -32768}, {0, -1, -1},       {40, 1, 100},     {60, -1000, -32768},
    };
    for (const auto& c : cases) {
        dsp_gain g;
        g.set(true, c.db);
        std::vector<int16_t> block{c.in, c.in};
        EXPECT_EQ(g.convertInPlace(44100, 2, block.data(), 4), 4u);
        EXPECT_EQ(block, (std::vector<int16_t>{c.out, c.out})) << c.db << " dB on " << c.in;

        // the copying form gives the same samples and keeps the format
        const std::vector<int16_t> source{c.in, c.in};
        std::vector<int16_t> copy(2);
        // Set to zero so that the checks below prove convert filled them in. The format passed
        // differs from the in-place call's, yet the samples must match.
        int rate = 0, channels = 0;
        uint64_t bytes = 0;
        // With a null output the call only returns the bytes needed; the second call then writes
        // them.
        EXPECT_EQ(g.convert(22050, 1, source.data(), 4, rate, channels, nullptr, bytes), 4u);
        EXPECT_EQ(g.convert(22050, 1, source.data(), 4, rate, channels, copy.data(), bytes), 4u);
        EXPECT_EQ(copy, block);
        EXPECT_EQ(rate, 22050);
        EXPECT_EQ(channels, 1);
        EXPECT_EQ(bytes, 4u);
    }
}

TEST(dsp_gain, aFreshStageIsDisabledAtUnityAndRefusesHalfSamples)
{
    dsp_gain g;
    EXPECT_FALSE(g.isEnabled());
    EXPECT_EQ(g.gainDb(), 0);
    // This is -2.5 dB, and 10^(-2.5/20) is 0.74989.
    g.set(true, -8.5 + 6.0);
    EXPECT_NEAR(g.gainFactor(), 0.74989, 1e-5);

    int16_t samples[2] = {0, 0};
    int rate = 0, channels = 0;
    uint64_t bytes = 0;
    // Three bytes are one and a half samples. The failure line is reached only if nothing was
    // thrown.
    try {
        g.convertInPlace(44100, 2, samples, 3);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "convertInPlace can only except 16 bit values");
    }
    // The size query with a null output refuses a half sample too.
    try {
        g.convert(44100, 2, samples, 3, rate, channels, nullptr, bytes);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "convert can only except 16 bit values");
    }
    // An empty block is no error and yields 0 bytes.
    EXPECT_EQ(g.convertInPlace(44100, 2, samples, 0), 0u);
}

// A gain from a broken tag or option never makes a sample undefined: it is held to 60 dB either way,
// and one that is not a finite number counts as 0 dB, each with one warning.
TEST(dsp_gain, absurdGainsAreHeldTo60DbAndNonFiniteOnesCountAsNone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<int16_t> fullScale{32767, -32768, 16384, -16384, 1, -1, 0};
    const std::vector<int16_t> loudest{32767, -32768, 32767, -32768, 1000, -1000, 0};
    // -60 dB is a factor of 0.001: 32767 becomes 32.767 and is cut to 32, and 1 becomes 0.
    const std::vector<int16_t> quietest{32, -32, 16, -16, 0, 0, 0};
    const struct {
        double db;
        double usedDb;
        std::vector<int16_t> out;
        std::vector<std::string> warnings;
    } cases[] = {
        {6200, 60, loudest, {"[REPLAYGAIN] gain of 6200 dB is out of range; 60 dB is used"}},
        {-6200, -60, quietest, {"[REPLAYGAIN] gain of -6200 dB is out of range; -60 dB is used"}},
        {nan, 0, fullScale, {"[REPLAYGAIN] gain of nan dB is not finite; 0 dB is used"}},
        {inf, 0, fullScale, {"[REPLAYGAIN] gain of inf dB is not finite; 0 dB is used"}},
        {-inf, 0, fullScale, {"[REPLAYGAIN] gain of -inf dB is not finite; 0 dB is used"}},
        {0, 0, fullScale, {}},
        {60, 60, loudest, {}},
        {-60, -60, quietest, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        std::vector<std::string> warnings;
        pcmLog().setHook([&warnings](char type, const std::string& text) {
            if (type == 'W')
                warnings.push_back(text);
        });
        dsp_gain g;
        g.set(true, c.db);
        // The hook refers to this pass's warnings vector, so it is removed before that vector goes
        // out of scope.
        pcmLog().setHook({});
        EXPECT_EQ(g.gainDb(), c.usedDb);
        EXPECT_EQ(warnings, c.warnings);
        std::vector<int16_t> block = fullScale;
        // Mono, because seven samples do not make whole stereo frames.
        g.convertInPlace(44100, 1, block.data(), block.size() * 2);
        EXPECT_EQ(block, c.out);
    }
}
