// What the decode thread's capture step reads out of the ring: whole frames in order, however the
// device cut its reads and however full the ring was; the audio lost is counted in whole frames.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/decoders/wav/decwav.h"
#include "tests/audio/capture/captureWorld.h"
#include "tests/support/waitUntil.h"

using captureTest::captureWorld;
using captureTest::patternSample;

namespace {

// the decode thread's capture decoder, keeping what it hands on
class captureReader : public decwav {
public:
    std::vector<int16_t> samples;
    int64_t lastBlockBytes = 0;

protected:
    void deliverCapture(uint32_t, uint32_t, const int16_t* data, int64_t bytes) override {
        samples.insert(samples.end(), data, data + bytes / 2);
        lastBlockBytes = bytes;
    }
};

// the frame numbers of the samples read, or a failure text at the first frame that is not whole
std::vector<uint64_t> frameNumbers(const std::vector<int16_t>& samples, int channels, std::string& fault) {
    std::vector<uint64_t> frames;
    for (std::size_t at = 0; at + static_cast<std::size_t>(channels) <= samples.size(); at += channels) {
        const uint64_t first = static_cast<uint16_t>(samples[at]);
        if (first % static_cast<uint64_t>(channels) != 0) {
            fault = "a frame starts with channel " + std::to_string(first % channels) + " at sample " +
                    std::to_string(at);
            return frames;
        }
        for (int c = 1; c < channels; ++c)
            if (samples[at + c] != patternSample(first + c)) {
                fault = "a frame mixes samples of two frames at sample " + std::to_string(at);
                return frames;
            }
        frames.push_back(first / channels);
    }
    if (samples.size() % static_cast<std::size_t>(channels) != 0) fault = "a partial frame was read";
    return frames;
}

uint64_t lostBytesWarned(const testSupport::channelCapture& log) {
    const std::string prefix = "[captureUnix] Processing delay. Audio lost ";
    uint64_t sum = 0;
    for (const std::string& text : log.ofType('W')) {
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 6), " bytes") << text;
        sum += std::stoull(text.substr(prefix.size()));
    }
    return sum;
}

// two bursts larger than the room in the ring, the ring read out in between in part and at the end in full
struct burstRun {
    std::vector<uint64_t> frames;
    std::string fault;
    uint64_t firstDrainFrames = 0;
};

burstRun runBursts(captureWorld& world, int channels, uint64_t firstBurst, uint64_t secondBurst) {
    burstRun run;
    captureReader reader;
    const auto readAll = [&] {
        do
            reader.captureDecode();
        while (reader.lastBlockBytes > 0);
    };
    EXPECT_TRUE(world.soundCapture.start("/dev/dsp", "", 44100, channels));
    world.device.deliver(firstBurst, channels);
    EXPECT_TRUE(testSupport::waitUntil([&] { return world.device.drained(); }));
    reader.captureDecode();
    run.firstDrainFrames = reader.samples.size() / static_cast<std::size_t>(channels);
    world.device.deliver(secondBurst, channels);
    EXPECT_TRUE(testSupport::waitUntil([&] { return world.device.drained(); }));
    readAll();
    world.soundCapture.stop();
    run.frames = frameNumbers(reader.samples, channels, run.fault);
    return run;
}

} // namespace

TEST(captureIntegrity, onlyWholeFramesInOrderReachTheRingAndTheLossIsCountedInFrames) {
    constexpr uint32_t ringBytes = 16384;
    for (int channels : {1, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const uint64_t frameBytes = 2u * static_cast<uint64_t>(channels);
        const uint64_t ringFrames = ringBytes / frameBytes;
        const uint64_t firstBurst = ringFrames + ringFrames / 2 + 3;
        const uint64_t secondBurst = ringFrames / 2 + 1;
        captureWorld world(ringBytes);
        const burstRun run = runBursts(world, channels, firstBurst, secondBurst);
        ASSERT_EQ(run.fault, "");
        ASSERT_GT(run.firstDrainFrames, 0u);

        // the ring keeps the oldest audio: the first burst up to a full ring, then as much of the second
        // as the first read-out made room for
        std::vector<uint64_t> expected;
        for (uint64_t f = 0; f < ringFrames; ++f) expected.push_back(f);
        for (uint64_t f = 0; f < run.firstDrainFrames; ++f) expected.push_back(firstBurst + f);
        EXPECT_EQ(run.frames, expected);

        const uint64_t lostFrames = firstBurst + secondBurst - expected.size();
        EXPECT_EQ(lostBytesWarned(world.log), lostFrames * frameBytes);
        // the first loss at once, the rest summed when the capture ends
        EXPECT_EQ(world.log.ofType('W').size(), 2u);
    }
}

TEST(captureIntegrity, noLostAudioWarningWhileADJIsOnAir) {
    captureWorld world(16384);
    world.djOnAir = true;
    const burstRun run = runBursts(world, 2, 6000, 3000);
    ASSERT_EQ(run.fault, "");
    EXPECT_EQ(run.frames.size(), 4096 + run.firstDrainFrames);
    EXPECT_TRUE(world.log.problems().empty());
}
