/*
 * Feeds the resampler seeded noise, sines and constants and compares its 16-bit output with exact
 * values, bounds or the output of a second resampler. Most tests go through run(), which cuts the
 * input into pieces and joins what process() yields for each, so the filter history and time
 * position must carry over from call to call. Lengths here are in frames or interleaved samples
 * while process() takes and returns bytes, hence the factors of 2. The last test checks the
 * coefficient table on its own, and its figures explain the output bounds used earlier.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/pcm/interpolationTable.h"
#include "audio/pcm/resampler.h"
#include "tests/audio/pcm/pcmTestSupport.h"

using pcmTest::logCapture;

namespace {

// One conversion: rates in frames per second, and channel counts that fix how many interleaved
// samples make a frame.
struct format {
    int inRate, inChannels, outRate, outChannels;
};

// Labels failure messages, for example "44100/2->48000/2".
std::string name(const format& f)
{
    return std::to_string(f.inRate) + "/" + std::to_string(f.inChannels) + "->" + std::to_string(f.outRate) + "/" +
           std::to_string(f.outChannels);
}

// runs the whole input through r in pieces of at most pieceFrames frames
std::vector<int16_t> run(resampler& r, const std::vector<int16_t>& in, uint64_t pieceFrames)
{
    // Samples per input frame, not bytes.
    const uint64_t frame = static_cast<uint64_t>(r.inputChannels());
    std::vector<int16_t> out;
    // Room in output samples per input frame: the whole part of the rate ratio plus 2, times the
    // output channels. For 44100/2 to 48000/2 that is (1 + 2) * 2 = 6, for 8000/1 to 48000/2 it is
    // (6 + 2) * 2 = 16.
    const uint64_t growth = static_cast<uint64_t>(r.outputRate() / r.inputRate() + 2) * r.outputChannels();
    // The min keeps the buffer small when pieceFrames exceeds the input, and the + 1 and + 16
    // leave room even for very short input.
    std::vector<int16_t> area(std::min<uint64_t>(pieceFrames, in.size() / frame + 1) * growth + 16);
    for (uint64_t at = 0; at < in.size();) {
        // Counted in samples, and the last piece may be shorter than the others.
        const uint64_t take = std::min<uint64_t>(pieceFrames * frame, in.size() - at);
        // n is in bytes, so n / 2 samples of area are valid, and area is reused for the next
        // piece.
        const uint64_t n = r.process(in.data() + at, take * 2, area.data(), area.size() * 2);
        out.insert(out.end(), area.begin(), area.begin() + n / 2);
        at += take;
    }
    return out;
}

// Picks one channel out of interleaved stereo: which is 0 for the left samples, 1 for the right.
std::vector<int16_t> channel(const std::vector<int16_t>& stereo, int which)
{
    std::vector<int16_t> v;
    for (uint64_t i = which; i < stereo.size(); i += 2) v.push_back(stereo[i]);
    return v;
}

// Covers rising and falling rates and changes of channel count; the last entry has equal formats
// and so takes the copying path.
const format conversions[] = {
    {44100, 2, 48000, 2}, {48000, 1, 22050, 1}, {8000, 1, 48000, 2},
    {48000, 2, 44100, 1}, {22050, 2, 32000, 2}, {44100, 2, 44100, 2},
};

} // namespace

TEST(resampler, equalFormatsCopyByteForByteAndSayDeactivated)
{
    for (const format f : {format{44100, 2, 44100, 2}, format{22050, 1, 22050, 1}}) {
        logCapture log;
        resampler r(f.inRate, f.inChannels, f.outRate, f.outChannels);
        const std::string rate = std::to_string(f.inRate) + "/" + std::to_string(f.inChannels);
        EXPECT_EQ(log.count('I', "[RESAMPLER] Deactivated " + rate + " == " + rate), 1) << name(f);
        // For the stereo format 10001 samples end in half a frame, and the copy must hand that on
        // too.
        const auto in = pcmTest::noise(10001, 7);
        EXPECT_EQ(run(r, in, 999), in) << name(f);
    }
}

TEST(resampler, keepsASineAtItsFrequencyAndTheRateRatioExact)
{
    logCapture log;
    resampler r(44100, 2, 48000, 2);
    const uint64_t seconds = 20;
    const auto in = pcmTest::sine(1000, 44100, 2, 44100 * seconds, 20000);
    // The 882000 input frames don't divide evenly by 1152, so the run also ends on a short piece.
    const auto out = run(r, in, 1152);

    // every output frame keeps both channels equal, and the time line neither drifts nor stalls
    const double expectedFrames = static_cast<double>(in.size() / 2) * 48000.0 / 44100.0;
    // 882000 input frames should give 960000 output frames, so being off by more than 3 over 20
    // seconds shows a wrong step.
    EXPECT_NEAR(static_cast<double>(out.size() / 2), expectedFrames, 3.0);
    const auto left = channel(out, 0);
    EXPECT_EQ(left, channel(out, 1));

    // rising zero crossings over the last 10 s of output: 1000 per second
    const uint64_t from = left.size() - 48000 * 10;
    int crossings = 0;
    // Counting only the step from negative to non-negative gives one hit per period, even when a
    // sample is exactly zero.
    for (uint64_t i = from + 1; i < left.size(); ++i)
        if (left[i - 1] < 0 && left[i] >= 0) ++crossings;
    // Ten seconds hold 10000 periods, so the tolerance allows the count to be off by 5.
    EXPECT_NEAR(crossings / 10.0, 1000.0, 0.5);
    // the filter attenuates by the factor 0.9, never amplifies
    const int peak = std::abs(*std::max_element(left.begin() + from, left.end(),
                                                [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); }));
    // 20000 * 0.9 is 18000, and the two limits are 17000 and 19000.
    EXPECT_GT(peak, 20000 * 0.85);
    EXPECT_LT(peak, 20000 * 0.95);
}

TEST(resampler, fullScaleInputStaysWithinTheFilterBound)
{
    logCapture log;
    for (const format& f : conversions) {
        resampler r(f.inRate, f.inChannels, f.outRate, f.outChannels);
        // Equal formats are copied without the filter, so full-scale samples come out unchanged
        // and the bound doesn't apply.
        if (!r.active()) continue;
        // the worst case for the kernel: extremes whose signs follow the coefficients
        auto in = pcmTest::noise(200000, 3, 0, 1);
        for (auto& s : in) s = s ? 32767 : -32768;
        // trunc(acc * 0.9) >> 15 floors, so the negative extreme is one step larger
        for (int16_t v : run(r, in, 4096)) {
            // The largest absolute row sum, 34844 in the table test below, times 0.9 is 31359.6:
            // at most 31359 upwards, and floored to -31360 downwards.
            ASSERT_LE(v, 31359) << name(f);
            ASSERT_GE(v, -31360) << name(f);
        }
    }
}

TEST(resampler, splittingABlockAtAnyWholeFrameGivesTheUnsplitOutput)
{
    logCapture log;
    for (const format& f : conversions) {
        const uint64_t frames = 160;
        const auto in = pcmTest::noise(frames * f.inChannels, 11);
        resampler whole(f.inRate, f.inChannels, f.outRate, f.outChannels);
        const auto expected = run(whole, in, frames);
        // Both ends are included: at cut 0 the head is empty and at cut 160 the tail is, and run()
        // then makes no process() call for that part.
        for (uint64_t cut = 0; cut <= frames; ++cut) {
            resampler r(f.inRate, f.inChannels, f.outRate, f.outChannels);
            std::vector<int16_t> head(in.begin(), in.begin() + cut * f.inChannels);
            std::vector<int16_t> tail(in.begin() + cut * f.inChannels, in.end());
            // Head and tail go through the same resampler, so the tail must start from the history
            // and fractional position the head left.
            auto got = run(r, head, frames);
            const auto rest = run(r, tail, frames);
            got.insert(got.end(), rest.begin(), rest.end());
            ASSERT_EQ(got, expected) << name(f) << " cut at frame " << cut;
        }
    }
}

TEST(resampler, channelMappingMatchesTheSingleChannelConversions)
{
    logCapture log;
    // A slight rise, a fall to less than half, and an exact factor of three.
    const int rates[][2] = {{44100, 48000}, {48000, 22050}, {32000, 32000 * 3}};
    for (const auto& rate : rates) {
        const auto stereo = pcmTest::noise(2 * 5000, 5);
        const auto left = channel(stereo, 0);
        const auto right = channel(stereo, 1);
        // Mono references at the same rates and piece size; the conversions below must match them
        // sample by sample, so the time line can't depend on the channel count.
        resampler l(rate[0], 1, rate[1], 1), rr(rate[0], 1, rate[1], 1);
        const auto outLeft = run(l, left, 777);
        const auto outRight = run(rr, right, 777);

        resampler down(rate[0], 2, rate[1], 1);
        const auto mixed = run(down, stereo, 777);
        ASSERT_EQ(mixed.size(), outLeft.size());
        // The expected mix is taken after filtering. The sum is an int, so it can't overflow 16
        // bits, and the division rounds towards zero: 5 and -8 give -1.
        for (uint64_t i = 0; i < mixed.size(); ++i)
            ASSERT_EQ(mixed[i], (outLeft[i] + outRight[i]) / 2) << "stereo to mono, frame " << i;

        resampler up(rate[0], 1, rate[1], 2);
        const auto doubled = run(up, left, 777);
        EXPECT_EQ(channel(doubled, 0), outLeft);
        EXPECT_EQ(channel(doubled, 1), outLeft);

        resampler both(rate[0], 2, rate[1], 2);
        const auto pair = run(both, stereo, 777);
        EXPECT_EQ(channel(pair, 0), outLeft);
        EXPECT_EQ(channel(pair, 1), outRight);
    }
}

TEST(resampler, constantInputSettlesAtTheRowGain)
{
    logCapture log;
    resampler r(44100, 1, 22050, 1);
    // At exactly two input frames per output frame the phase stays put. Row 0 sums to 32767, and
    // 10000 * 32767 * 0.9 / 32768 is 8999.7, cut to 8999.
    const auto out = run(r, std::vector<int16_t>(4000, 10000), 500);
    ASSERT_GT(out.size(), 1900u);
    // The first frames still mix in the silence from before the input, so they are skipped.
    for (uint64_t i = 10; i < out.size(); ++i) ASSERT_EQ(out[i], 8999) << i;
}

TEST(resampler, aNewInputFormatRestartsFromSilenceOnce)
{
    logCapture log;
    resampler r(44100, 2, 48000, 2);
    const auto first = pcmTest::noise(2 * 3000, 1);
    const auto second = pcmTest::noise(2 * 3000, 2);
    run(r, first, 3000);

    log.clear();
    // Setting the format already in force logs nothing.
    r.setInput(44100, 2);
    EXPECT_TRUE(log.lines().empty());
    r.setInput(32000, 2);
    r.setInput(32000, 2);
    EXPECT_EQ(log.count('I', "[RESAMPLER] Resampling 32000/2 == 48000/2"), 1);
    EXPECT_EQ(log.lines().size(), 1u);

    // A resampler that has only known 32000/2 is the reference: any history or position left over
    // from the first signal would make the outputs differ.
    resampler fresh(32000, 2, 48000, 2);
    EXPECT_EQ(run(r, second, 3000), run(fresh, second, 3000));
}

TEST(resampler, tooLittleOutputRoomFailsWithoutWritingBeyondIt)
{
    logCapture log;
    const struct {
        format f;
        const char* text;
    } cases[] = {
        {{44100, 2, 48000, 2}, "_resampler output limit exceeded"},
        {{44100, 2, 44100, 2}, "_nullFunc output limit exceeded"},
    };
    // The filtering path and the copying path each have their own limit check and message.
    for (const auto& c : cases) {
        resampler r(c.f.inRate, c.f.inChannels, c.f.outRate, c.f.outChannels);
        const auto in = pcmTest::noise(2 * 1000, 9);
        // Only the first 200 samples are offered as room; the other 200 hold a marker that must
        // survive. 1000 input frames need far more than the 100 frames offered.
        std::vector<int16_t> out(400, 0x5A5A);
        try {
            r.process(in.data(), in.size() * 2, out.data(), 200 * 2);
            ADD_FAILURE() << name(c.f) << " did not fail";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        // What the first 200 samples hold after the failure is left open.
        for (uint64_t i = 200; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A5A) << name(c.f);
    }
}

TEST(resampler, inputBytesFittingNeverOverflowsTheRoom)
{
    logCapture log;
    for (const format& f : conversions) {
        for (const uint64_t room : {uint64_t{4096}, uint64_t{1} << 20}) {
            resampler r(f.inRate, f.inChannels, f.outRate, f.outChannels);
            // The slice has to fit from whatever fractional position the resampler has reached,
            // since the same r is used for all twelve calls.
            const uint64_t slice = r.inputBytesFitting(room);
            ASSERT_GT(slice, 0u) << name(f);
            ASSERT_EQ(slice % (2 * f.inChannels), 0u) << name(f);
            const auto in = pcmTest::noise(slice / 2, 13);
            std::vector<int16_t> out(room / 2);
            // a slice of odd frames and then full slices, from every phase the time line reaches
            for (int i = 0; i < 12; ++i) {
                // Even rounds feed 1, 15, 29 and so on up to 71 frames, capped at the slice, which
                // shifts the position from which the next full slice starts.
                const uint64_t bytes = i % 2 ? slice : std::min<uint64_t>(slice, 2 * f.inChannels * (i * 7 + 1));
                ASSERT_NO_THROW(r.process(in.data(), bytes, out.data(), room)) << name(f);
            }
        }
    }
}

TEST(resampler, unsupportedFormatsAreRefused)
{
    logCapture log;
    // Three input channels, a zero input rate, no output channels and a negative output rate, each
    // refused by the constructor.
    const format bad[] = {{44100, 3, 48000, 2}, {0, 2, 48000, 2}, {44100, 2, 48000, 0}, {44100, 2, -1, 2}};
    for (const format& f : bad)
        EXPECT_THROW(resampler(f.inRate, f.inChannels, f.outRate, f.outChannels), std::runtime_error) << name(f);
}

TEST(interpolationTable, rowsAreMirroredLowPassRowsWithinTheirBounds)
{
    // Spot values, including the mirrored pairs 0 and 127, and 63 and 64 in the middle.
    const struct {
        int phase;
        interpolationRow row;
    } known[] = {
        {0, {3855, 25256, 3999, -343}},   {1, {3714, 25250, 4145, -352}},    {16, {1897, 24591, 6630, -498}},
        {32, {561, 22783, 9805, -640}},   {48, {-234, 20050, 13332, -706}},  {63, {-599, 16926, 16706, -613}},
        {64, {-613, 16706, 16926, -599}}, {96, {-633, 9594, 22926, 627}},    {127, {-343, 3999, 25256, 3855}},
    };
    for (const auto& k : known) EXPECT_EQ(interpolationTable[k.phase], k.row) << "row " << k.phase;

    int largestAbsoluteSum = 0;
    for (int p = 0; p < interpolationPhases; ++p) {
        const interpolationRow& row = interpolationTable[p];
        // Row 127 is row 0 reversed, because a position measured from the other side uses the same
        // weights in opposite order.
        const interpolationRow& mirror = interpolationTable[interpolationPhases - 1 - p];
        EXPECT_TRUE(std::equal(row.begin(), row.end(), mirror.rbegin())) << "row " << p;
        // The sum is the gain for constant input, in units of 1/32768. Row 0 reaches 32767, while
        // rows 63 and 64 give 32420.
        const int sum = row[0] + row[1] + row[2] + row[3];
        EXPECT_GE(sum, 32420) << "row " << p;
        EXPECT_LE(sum, 32767) << "row " << p;
        largestAbsoluteSum =
            std::max(largestAbsoluteSum, std::abs(row[0]) + std::abs(row[1]) + std::abs(row[2]) + std::abs(row[3]));
        // the weight moves from the second sample to the third as the phase grows
        if (p > 0) {
            // With the mirror check above, this also proves that the third weight never falls.
            EXPECT_LE(row[1], interpolationTable[p - 1][1]) << "row " << p;
        }
    }
    // Reached by rows 63 and 64: 599 + 16926 + 16706 + 613. A larger sum would break the output
    // bound of the full-scale test.
    EXPECT_EQ(largestAbsoluteSum, 34844);
}
