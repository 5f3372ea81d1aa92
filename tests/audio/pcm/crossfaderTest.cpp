#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/pcm/crossfader.h"
#include "tests/audio/pcm/pcmTestSupport.h"

using pcmTest::logCapture;

namespace {

std::vector<int16_t> feed(crossfader& f, const std::vector<int16_t>& in, uint64_t capacityBytes = 1 << 22)
{
    std::vector<int16_t> out(capacityBytes / 2);
    const uint64_t n = f.process(in.data(), in.size() * 2, out.data(), capacityBytes);
    out.resize(n / 2);
    return out;
}

int16_t mixOf(double oldSample, double newSample, double w)
{
    return static_cast<int16_t>(std::trunc(oldSample * w + newSample * (1 - w)));
}

} // namespace

// 8 Hz mono over 1 s makes a delay line of 8 samples, small enough to follow every weight
TEST(crossfader, fadesFollowTheLineFillAndTheWeightFallsPerSample)
{
    logCapture log;
    const struct {
        const char* what;
        uint64_t heldSamples;       // old audio (30000) in the line when the fade starts
        std::vector<int16_t> out;   // output for 8 samples of new audio (10000)
        uint64_t heldAfter;
    } cases[] = {
        // full line: weight 8/8 first, then 7/8 ... 1/8
        {"full line", 8, {30000, 27500, 25000, 22500, 20000, 17500, 15000, 12500}, 0},
        // three quarters: weight 0.75 first
        {"partial line 6/8", 6, {25000, 22500, 20000, 17500, 15000, 12500}, 2},
        // half: weight 0.5 first
        {"partial line 4/8", 4, {20000, 17500, 15000, 12500}, 4},
        // nothing held: no fade, the new audio only fills the line
        {"empty line", 0, {}, 8},
    };
    for (const auto& c : cases) {
        crossfader f(1, 8, 1);
        ASSERT_EQ(f.fadeLength(), 16);
        EXPECT_TRUE(feed(f, std::vector<int16_t>(c.heldSamples, 30000)).empty()) << c.what;
        f.startFade();
        EXPECT_EQ(f.remaining(), c.heldSamples * 2) << c.what;
        EXPECT_EQ(feed(f, std::vector<int16_t>(8, 10000)), c.out) << c.what;
        EXPECT_EQ(f.held(), c.heldAfter * 2) << c.what;
        EXPECT_EQ(f.remaining(), 0u) << c.what;
    }
}

TEST(crossfader, oneSecondAt48kStereoDelaysByTheWholeLine)
{
    logCapture log;
    crossfader f(1, 48000, 2);
    ASSERT_EQ(f.fadeLength(), 192000);
    const auto first = pcmTest::noise(96000, 1);
    EXPECT_TRUE(feed(f, first).empty());
    const auto next = pcmTest::noise(2000, 2);
    EXPECT_EQ(feed(f, next), std::vector<int16_t>(first.begin(), first.begin() + 2000));

    // steady state over odd cuts: out equals in, late by exactly the line
    std::vector<int16_t> all(first);
    all.insert(all.end(), next.begin(), next.end());
    std::vector<int16_t> out(first.begin(), first.begin() + 2000);
    const auto stream = pcmTest::noise(300000, 3);
    for (uint64_t at = 0; at < stream.size();) {
        const uint64_t take = std::min<uint64_t>(stream.size() - at, 1 + (at * 7919) % 30000);
        const auto got = feed(f, std::vector<int16_t>(stream.begin() + at, stream.begin() + at + take));
        EXPECT_EQ(got.size(), take);
        out.insert(out.end(), got.begin(), got.end());
        at += take;
    }
    all.insert(all.end(), stream.begin(), stream.end());
    all.resize(out.size());
    EXPECT_EQ(out, all);
}

TEST(crossfader, aFadeOverAFullLineMixesItOutAndThenHoldsBackAgain)
{
    logCapture log;
    crossfader f(1, 48000, 2);
    feed(f, std::vector<int16_t>(96000, 30000));
    f.startFade();
    // the fade runs over 192,000 bytes of new input, in pieces of any size
    std::vector<int16_t> out;
    for (int piece = 0; piece < 96000 / 1000; ++piece) {
        const auto got = feed(f, std::vector<int16_t>(1000, 10000));
        ASSERT_EQ(got.size(), 1000u);
        out.insert(out.end(), got.begin(), got.end());
    }
    for (uint64_t i = 0; i < out.size(); i += 997)
        ASSERT_EQ(out[i], mixOf(30000, 10000, (96000.0 - i) / 96000.0)) << "sample " << i;
    EXPECT_EQ(f.held(), 0u);
    EXPECT_EQ(f.remaining(), 0u);
    // the line fills again before anything more comes out
    EXPECT_TRUE(feed(f, std::vector<int16_t>(96000, 5)).empty());
    EXPECT_EQ(feed(f, std::vector<int16_t>(10, 6)), std::vector<int16_t>(10, 5));
}

TEST(crossfader, aFadeStartedDuringAFadeRestartsFromWhatIsHeld)
{
    logCapture log;
    crossfader f(1, 8, 1);
    feed(f, std::vector<int16_t>(8, 30000));
    f.startFade();
    EXPECT_EQ(feed(f, std::vector<int16_t>(2, 10000)), (std::vector<int16_t>{30000, 27500}));
    f.startFade();
    EXPECT_EQ(f.remaining(), 12u);
    // six old samples left, weights 6/8 down to 1/8
    EXPECT_EQ(feed(f, std::vector<int16_t>(6, 10000)),
              (std::vector<int16_t>{25000, 22500, 20000, 17500, 15000, 12500}));
}

TEST(crossfader, outputRoomLimitsWhatComesOut)
{
    logCapture log;
    crossfader f(1, 8, 1);
    feed(f, std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8});
    // room for two samples: the two oldest leave, all four new ones that fit the line are kept
    EXPECT_EQ(feed(f, std::vector<int16_t>{9, 10}, 4), (std::vector<int16_t>{1, 2}));
    EXPECT_EQ(feed(f, std::vector<int16_t>(8, 0)), (std::vector<int16_t>{3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(crossfader, noFadeLengthPassesAudioThroughUnchanged)
{
    logCapture log;
    for (const int64_t seconds : {int64_t{0}, int64_t{-1}, int64_t{-2147483647}}) {
        crossfader f(seconds, 44100, 2);
        EXPECT_EQ(f.fadeLength(), 0) << seconds;
        const auto in = pcmTest::noise(1000, 4);
        EXPECT_EQ(feed(f, in), in) << seconds;
        f.startFade();
        EXPECT_EQ(feed(f, in), in) << seconds;
    }
}

TEST(crossfader, aDelayLineTooLargeToAllocateFailsClearlyWithItsTrueSize)
{
    logCapture log;
    // 2,000,000,000 s of 48 kHz stereo: far beyond 32 bits, and beyond any memory
    try {
        crossfader f(2000000000, 48000, 2);
        ADD_FAILURE() << "a delay line of that size was made";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "crossfader cannot allocate a delay line of 384000000000000 bytes (at most 11520000)");
    }
}

// The line is bounded by what 30 s of 96 kHz stereo needs, whatever the settings multiply to; a longer one is
// refused before anything is allocated, and the fader then passes audio through.
TEST(crossfader, aDelayLineBeyondThirtySecondsOf96kStereoIsRefused)
{
    logCapture log;
    const struct {
        int64_t seconds, rate, channels;
        bool made;
    } cases[] = {
        {30, 96000, 2, true},
        {31, 96000, 2, false},
        {30, 96001, 2, false},
        {30, 48000, 4, true},
        {30, 48000, 5, false},
        {100000, 44100, 2, false},
        {1, 2147483647, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s " + std::to_string(c.rate) + " Hz " + std::to_string(c.channels));
        const int64_t length = c.seconds * 2 * c.rate * c.channels;
        try {
            crossfader f(c.seconds, c.rate, c.channels);
            EXPECT_TRUE(c.made);
            EXPECT_EQ(f.fadeLength(), length);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.made);
            EXPECT_EQ(std::string(e.what()), "crossfader cannot allocate a delay line of " + std::to_string(length) +
                                                 " bytes (at most 11520000)");
        }
    }
    crossfader f(1, 8, 1);
    EXPECT_THROW(f.setLength(31, 96000, 2), std::runtime_error);
    EXPECT_EQ(f.fadeLength(), 0);
    const auto in = pcmTest::noise(1000, 5);
    EXPECT_EQ(feed(f, in), in);
}

TEST(crossfader, closingLineGivesSecondsInAndOut)
{
    logCapture log;
    {
        crossfader f(1, 8, 1);
        feed(f, std::vector<int16_t>(24, 1));
    }
    EXPECT_EQ(log.count('I', "[CROSSFADER] in=3 out=2"), 1);
}
