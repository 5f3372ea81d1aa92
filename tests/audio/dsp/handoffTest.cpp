/*
 * Runs noise through the playlist chain into the distributor and on to two encoders, one in the
 * source format and one at another rate and channel count. The blocks have an odd byte length, so
 * the chain has to carry partial frames. What the encoders received is compared only after both
 * have finished.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/dsp/dspManager.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "audio/pcm/resampler.h"
#include "tests/audio/pcm/distributorFixture.h"
#include "tests/audio/pcm/pcmTestSupport.h"
#include "tests/audio/pcm/recordingEncoder.h"

namespace {

class decodedHandOff : public pcmTest::distributorFixture {};

} // namespace

// The decode thread's path: a source's chain, then the distributor, then encoders on their own threads
// that take whole frames only.
TEST_F(decodedHandOff, oddLengthBlocksReachEveryEncoderWithoutHanging)
{
    dspManager manager;
    manager.addGainStages();

    const auto stream = pcmTest::noise(2 * 44100, 21);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    const auto toDistributor = [&](int r, int c, const int16_t* d, uint64_t n) {
        distributor.setDecodedData(r, c, d, n);
    };
    uint64_t handed = 0;
    {
        // Declared before the encoders, so it is destroyed after them and also covers their
        // shutdown.
        pcmTest::watchdog dog(60);
        pcmTest::recordingEncoder same(44100, 2), other(48000, 1, {1000});
        std::vector<int16_t> block(4608 / 2 + 1);
        while (handed + 4607 <= stream.size() * 2) {
            std::memcpy(block.data(), bytes + handed, 4607);
            manager.pcmBlockThroughDsp(dspManager::playlistChain, 44100, 2, block.data(), 4607, toDistributor);
            distributor.waitAllConsumed();
            handed += 4607;
        }
        same.finish();
        other.finish();
        ASSERT_FALSE(dog.fired()) << "an encoder was left with a partial frame";

        // Up to 3 bytes of an unfinished frame stay in the chain and reach no encoder.
        const uint64_t whole = handed / 4 * 4;
        EXPECT_EQ(same.received(), std::vector<uint8_t>(bytes, bytes + whole));
        resampler r(44100, 2, 48000, 1);
        std::vector<int16_t> expected(whole);
        // One call over the whole stream is the reference, so block borders must leave no trace in
        // the resampled output.
        expected.resize(r.process(stream.data(), whole, expected.data(), expected.size() * 2) / 2);
        EXPECT_EQ(other.received(), pcmTest::bytesOf(expected));
    }
}
