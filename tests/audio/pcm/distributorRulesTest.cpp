/*
 * Checks the distributor's rules from a single thread: which formats and calls it refuses, what it
 * hands on after resampling and cross-fading, and what state a failure leaves. A registering
 * plainEncoder gets a feed in its own format, setDecodedData fills the feeds, and take() drains
 * one as an encoder thread would. Nothing here waits, so a block has to be set before it is taken.
 * Expected audio comes from the input itself or from a separate resampler and crossfader run in
 * the same order as a feed's.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/encoders/encoderBase.h"
#include "audio/pcm/crossfader.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "audio/pcm/pendingTimeShift.h"
#include "audio/pcm/resampler.h"
#include "base/util/stopFlag.h"
#include "tests/audio/pcm/distributorFixture.h"
#include "tests/audio/pcm/pcmTestSupport.h"
#include "tests/audio/pcm/recordingEncoder.h"
#include "tests/support/failureText.h"

using pcmTest::plainEncoder;

using testSupport::failureText;

namespace {

class distributorRules : public pcmTest::distributorFixture {
protected:
    // takes the whole current block of an encoder, as its thread would
    std::vector<uint8_t> take(const encoderBase& e)
    {
        // The bytes are copied before they are reported as consumed, because consuming moves the
        // encoder's pointer on. With nothing available the result is empty.
        const uint64_t n = distributor.encoderDataAvailable(&e);
        const uint8_t* p = distributor.encoderDataPtr(&e);
        std::vector<uint8_t> bytes(p, p + n);
        distributor.encoderDataConsumed(&e, n);
        return bytes;
    }
};

} // namespace

TEST_F(distributorRules, unsupportedFormatsAreRefusedBeforeAnyEncoderSeesThem)
{
    plainEncoder e(true, 44100, 2);
    const auto block = pcmTest::noise(64, 1);
    const struct {
        int rate, channels;
        const char* text;
    } cases[] = {
        {0, 2, "setDecodedData unsupported format 0/2"},
        {44100, 0, "setDecodedData unsupported format 44100/0"},
        {44100, 3, "setDecodedData unsupported format 44100/3"},
        {-8000, 1, "setDecodedData unsupported format -8000/1"},
    };
    for (const auto& c : cases) {
        // The data pointer and length are valid in each row (64 samples, 128 bytes), so the format
        // alone causes the refusal. The registered encoder must still see nothing afterwards.
        EXPECT_EQ(failureText<std::exception>([&] { distributor.setDecodedData(c.rate, c.channels, block.data(), 128); }), c.text);
        EXPECT_EQ(distributor.encoderDataAvailable(&e), 0u) << c.text;
    }
}

TEST_F(distributorRules, misuseOfTheEncoderSideFailsWithItsText)
{
    plainEncoder known(true, 44100, 2);
    plainEncoder stranger(false, 44100, 2);
    const auto block = pcmTest::noise(100, 2);
    distributor.setDecodedData(44100, 2, block.data(), 200);
    const uint8_t* before = distributor.encoderDataPtr(&known);

    // The calls are wrapped in lambdas so that each runs inside failureText, which turns the
    // exception into its text. The last row asks for 201 bytes, one more than the 200 held.
    const struct {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { distributor.registerEncoder(nullptr, 44100, 2); }, "registerEncoder Attempt to register null encoder"},
        {[&] { distributor.registerEncoder(&known, 44100, 2); }, "registerEncoder Encoder is already registered"},
        {[&] { distributor.unregisterEncoder(nullptr); }, "unregisterEncoder Attempt to unregister null encoder"},
        {[&] { distributor.unregisterEncoder(&stranger); }, "unregisterEncoder Encoder is not registered"},
        {[&] { distributor.encoderDataAvailable(&stranger); }, "encoderDataAvailable could not find encoder"},
        {[&] { distributor.encoderDataPtr(&stranger); }, "encoderDataPtr could not find encoder"},
        {[&] { distributor.encoderDataConsumed(&stranger, 1); }, "encoderDataConsumed could not find encoder"},
        {[&] { distributor.encoderDataConsumed(&known, 201); },
         "encoderDataConsumed attempt to consume more data than exists [201 200]"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureText<std::exception>(c.call), c.text);
    // A refused call must change nothing: the full 200 bytes are still there at the same address.
    // Consuming 150 and then 50 moves the pointer and finally empties the block.
    EXPECT_EQ(distributor.encoderDataAvailable(&known), 200u);
    EXPECT_EQ(distributor.encoderDataPtr(&known), before);
    EXPECT_FALSE(distributor.allConsumed());
    distributor.encoderDataConsumed(&known, 150);
    EXPECT_EQ(distributor.encoderDataPtr(&known), before + 150);
    distributor.encoderDataConsumed(&known, 50);
    EXPECT_TRUE(distributor.allConsumed());
}

// 8 kHz mono grows twelvefold on its way to a 48 kHz stereo encoder: far more than a work area holds
TEST_F(distributorRules, aBlockThatGrowsBeyondTheWorkAreasArrivesWhole)
{
    // 500000 samples are 1,000,000 bytes, which become about 12,000,000 at 48 kHz stereo. The
    // comparison area below holds 6,500,000 samples, or 13,000,000 bytes, so it has room for them.
    const auto block = pcmTest::noise(500000, 3);
    for (const bool fading : {false, true}) {
        distributor.setCrossfade(fading);
        pcmTest::setOption("xfade", "1");
        plainEncoder e(true, 48000, 2);
        distributor.setDecodedData(8000, 1, block.data(), block.size() * 2);
        const auto got = take(e);

        // A feed is created for 44100/2 input and switched when a block arrives in another format,
        // so the reference resampler goes through the same two steps. The fader comes second and
        // works in the encoder's format; its one-second line keeps back 192,000 bytes.
        resampler r(44100, 2, 48000, 2);
        r.setInput(8000, 1);
        std::vector<int16_t> area(6500000);
        uint64_t n = r.process(block.data(), block.size() * 2, area.data(), area.size() * 2);
        if (fading) {
            crossfader f(1, 48000, 2);
            std::vector<int16_t> faded(area.size());
            n = f.process(area.data(), n, faded.data(), faded.size() * 2);
            area.swap(faded);
        }
        // Guards the test itself: a result that fitted the work area would not exercise the growth
        // at all.
        ASSERT_GT(n, decodedDataDistributor::resampleAreaSize) << fading;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(area.data());
        EXPECT_EQ(got, std::vector<uint8_t>(p, p + n)) << (fading ? "with cross-fade" : "without cross-fade");
    }
}

TEST_F(distributorRules, aBlockBeyondTheEncoderBlockFailsAsAnOverrun)
{
    // 1,100,000 samples are 2,200,000 bytes and would grow to about 26,400,000, against the
    // 12,000,000 or so that pass in the test above.
    plainEncoder e(true, 48000, 2);
    const auto block = pcmTest::noise(1100000, 4);
    EXPECT_EQ(failureText<std::exception>([&] { distributor.setDecodedData(8000, 1, block.data(), block.size() * 2); }),
              "_setDecodedData data overrun");
    // The failed block must not stay in the feed, or a later wait for consumption would have bytes
    // outstanding that were never properly delivered.
    EXPECT_TRUE(distributor.allConsumed());
}

TEST_F(distributorRules, crossFadingDelaysEveryEncoderByTheFadeLength)
{
    // One second of 44.1 kHz stereo is 44100 * 2 channels * 2 bytes = 176400 bytes. A negative
    // length holds nothing and turns cross-fading off, even though it was asked for.
    const struct {
        const char* xfade;
        uint64_t heldBytes;
        int warnings;
    } cases[] = {
        {"1", 176400, 0},
        {"2", 2 * 176400, 0},
        {"-1", 0, 1},
    };
    for (const auto& c : cases) {
        pcmTest::setOption("xfade", c.xfade);
        // Cleared so that the count belongs to this row. The option must be set before
        // setCrossfade, since the warning is expected as soon as that call returns.
        log.clear();
        distributor.setCrossfade(true);
        EXPECT_EQ(log.count('W', "[CROSSFADER] xfade=-1 is negative, no cross-fade"), c.warnings) << c.xfade;
        EXPECT_EQ(distributor.crossfadeEnabled(), c.warnings == 0) << c.xfade;
        plainEncoder e(true, 44100, 2);
        // Three seconds are 264600 samples, exactly 60 blocks of 4410, so the loop never reads
        // past the end. With a one-second line the first 20 blocks of 8820 bytes give no output.
        const auto in = pcmTest::noise(44100 * 2 * 3, 5);
        std::vector<uint8_t> got;
        for (uint64_t at = 0; at < in.size(); at += 4410) {
            distributor.setDecodedData(44100, 2, in.data() + at, 4410 * 2);
            const auto piece = take(e);
            got.insert(got.end(), piece.begin(), piece.end());
        }
        auto expected = pcmTest::bytesOf(in);
        // The audio is only late, not changed: what is missing at the end is what the line still
        // holds.
        expected.resize(expected.size() - c.heldBytes);
        EXPECT_EQ(got, expected) << "xfade " << c.xfade;
    }
}

TEST_F(distributorRules, aNewDecodedRateReconfiguresEveryConverterOnce)
{
    plainEncoder a(true, 48000, 2), b(true, 44100, 2);
    const auto block = pcmTest::noise(960, 6);
    // Sets both converters to 44100/2 input first, so that the change to 48000/2 is what gets
    // logged. Nobody takes this block, and the next one replaces it: take(a) below must return the
    // new block alone.
    distributor.setDecodedData(44100, 2, block.data(), block.size() * 2);
    log.clear();
    for (int i = 0; i < 3; ++i) {
        distributor.setDecodedData(48000, 2, block.data(), block.size() * 2);
        EXPECT_EQ(take(a), pcmTest::bytesOf(block));
        take(b);
    }
    EXPECT_EQ(log.count('I', "[RESAMPLER] Deactivated 48000/2 == 48000/2"), 1);
    EXPECT_EQ(log.count('I', "[RESAMPLER] Resampling 48000/2 == 44100/2"), 1);
}

TEST_F(distributorRules, fadesStartOnlyWhileCrossFadingIsOn)
{
    // 8 Hz mono: a one-second line of 8 samples
    const struct {
        bool onAtStart;
        std::vector<int16_t> out;
    } cases[] = {
        {false, std::vector<int16_t>(8, 30000)},
        {true, {30000, 27500, 25000, 22500, 20000, 17500, 15000, 12500}},
    };
    pcmTest::setOption("xfade", "1");
    for (const auto& c : cases) {
        plainEncoder e(true, 8, 1);
        distributor.setCrossfade(true);
        const std::vector<int16_t> old(8, 30000), fresh(8, 10000);
        // Fills the one-second line, which is why nothing comes out yet. These old samples are
        // what a fade mixes with the fresh ones.
        distributor.setDecodedData(8, 1, old.data(), 16);
        EXPECT_TRUE(take(e).empty());
        distributor.setCrossfade(c.onAtStart);
        EXPECT_EQ(distributor.crossfadeEnabled(), c.onAtStart);
        // With cross-fading off this must start no fade, so the old samples later leave unmixed.
        // With it on, the second sample is 30000 * 7/8 + 10000 * 1/8 = 27500. Switching back on
        // afterwards sends the fresh block through the line in both rows.
        distributor.startFades();
        distributor.setCrossfade(true);
        distributor.setDecodedData(8, 1, fresh.data(), 16);
        const auto got = take(e);
        EXPECT_EQ(got, pcmTest::bytesOf(c.out)) << "fading " << c.onAtStart;
    }
}

TEST_F(distributorRules, aFailedRegistrationLeavesNoFeedBehind)
{
    const struct {
        int rate, channels;
        std::string text;
    } cases[] = {
        {48000, 6, "_resampler unsupported format 44100/2 -> 48000/6"},
        {0, 2, "_resampler unsupported format 44100/2 -> 0/2"},
    };
    for (const auto& c : cases) {
        // The constructor throws while registering, so no encoder exists afterwards. A feed left
        // behind would hold the next block with nobody to take it, and allConsumed() would stay
        // false.
        EXPECT_EQ(failureText<std::exception>([&] { plainEncoder e(true, c.rate, c.channels); }), c.text);
        const auto block = pcmTest::noise(64, 1);
        distributor.setDecodedData(44100, 2, block.data(), 128);
        EXPECT_TRUE(distributor.allConsumed()) << "a feed was left for " << c.text;
    }
    gDecodedDataDistributor = nullptr;
    EXPECT_EQ(failureText<std::exception>([] { plainEncoder e(true, 44100, 2); }), "encoderBase no decoded-data distributor to register with");
    EXPECT_EQ(failureText<std::exception>([] { plainEncoder e(false, 44100, 2); }), "");
}
