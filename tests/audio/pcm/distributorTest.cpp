/*
 * Runs the hand-off between the decode side and encoders that take their blocks concurrently. The
 * test thread sets a block and waits until the registered encoders have drained it, and each
 * recordingEncoder keeps the bytes and block sizes it took for comparison. The cases cover lock
 * step, encoders that leave midway, time shifts, the stop flag and who gets woken. finish() comes
 * before the recorded data is compared. The stop flag and the pending shift are shared by the
 * whole process, so tests that change them rely on the fixture's reset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/pcm/crossfader.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "audio/pcm/pendingTimeShift.h"
#include "audio/pcm/resampler.h"
#include "base/util/stopFlag.h"
#include "tests/audio/pcm/distributorFixture.h"
#include "tests/audio/pcm/pcmTestSupport.h"
#include "tests/audio/pcm/recordingEncoder.h"

using pcmTest::recordingEncoder;
using pcmTest::watchdog;

namespace {

class distributorTest : public pcmTest::distributorFixture {
protected:
    // hands the blocks over the way the decode thread does: one block, then wait for every encoder
    void play(const std::vector<std::vector<int16_t>>& blocks, int rate = 44100, int channels = 2)
    {
        // Waiting after each block is what keeps the encoders in step: a new block replaces the
        // old one, so setting it early would lose bytes that a slower encoder had not taken yet.
        for (const auto& b : blocks) {
            distributor.setDecodedData(rate, channels, b.data(), b.size() * 2);
            distributor.waitAllConsumed();
        }
    }
};

std::vector<std::vector<int16_t>> blocksOf(uint64_t count, uint64_t samples, uint32_t seed)
{
    std::vector<std::vector<int16_t>> blocks;
    // Each block gets its own seed, so a lost, repeated or swapped block shows up when the bytes
    // are compared.
    for (uint64_t i = 0; i < count; ++i) blocks.push_back(pcmTest::noise(samples, seed + static_cast<uint32_t>(i)));
    return blocks;
}

std::vector<uint8_t> concatenated(const std::vector<std::vector<int16_t>>& blocks)
{
    std::vector<uint8_t> all;
    for (const auto& b : blocks) {
        const auto bytes = pcmTest::bytesOf(b);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
}

// what a feed of that format hands on for the blocks, from a resampler of its own
std::vector<uint8_t> converted(const std::vector<std::vector<int16_t>>& blocks, int rate, int channels)
{
    pcmTest::logCapture quiet;
    // One resampler runs over all the blocks, as in a feed, so anything it carries across a block
    // boundary is the same on both sides of the comparison.
    resampler r(44100, 2, rate, channels);
    std::vector<uint8_t> all;
    std::vector<int16_t> area(1 << 21);
    for (const auto& b : blocks) {
        const uint64_t n = r.process(b.data(), b.size() * 2, area.data(), area.size() * 2);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(area.data());
        all.insert(all.end(), p, p + n);
    }
    return all;
}

} // namespace

TEST_F(distributorTest, everyEncoderGetsEveryBlockInItsOwnFormatInLockStep)
{
    watchdog dog(60);
    const auto blocks = blocksOf(24, 2 * 1152 * 2, 100);
    // The second encoder takes at most 1000 bytes at a time. A block of 4608 stereo samples at
    // 44.1 kHz becomes roughly 2304 bytes at 22050 Hz mono, so it needs several reads while the
    // other encoder waits for the next block.
    recordingEncoder a(48000, 2), b(22050, 1, {1000});
    play(blocks);
    a.finish();
    b.finish();
    EXPECT_FALSE(dog.fired());
    EXPECT_EQ(a.received(), converted(blocks, 48000, 2));
    EXPECT_EQ(b.received(), converted(blocks, 22050, 1));
    EXPECT_EQ(a.blocksTaken(), blocks.size());
    EXPECT_EQ(b.blocksTaken(), blocks.size());
}

TEST_F(distributorTest, aSlowEncoderHoldsBackEveryOther)
{
    watchdog dog(60);
    const uint64_t blockBytes = 4 * 4410;
    const auto blocks = blocksOf(20, blockBytes / 2, 200);
    // The counter, the slow encoder and the pointer are declared before the fast encoder, so they
    // are destroyed after it and its callback never refers to a dead object.
    std::atomic<int> aheadOfSlow{0};
    std::unique_ptr<recordingEncoder> slow;
    std::atomic<recordingEncoder*> slowSeen{nullptr};
    // the fast one may see block n only once the slow one has taken all of block n - 1
    recordingEncoder fast(44100, 2, {}, [&](uint64_t n) {
        // The pointer is null until the slow encoder exists. When block 3 is seen, the slow one
        // must already have taken 3 * 17640 = 52920 bytes.
        recordingEncoder* s = slowSeen.load();
        if (s && s->receivedBytes() < n * blockBytes) ++aheadOfSlow;
    });
    slow = std::make_unique<recordingEncoder>(44100, 2, recordingEncoder::behaviour{1024, 300});
    // Published through an atomic because the callback reads it from another thread, and before
    // play() so that the check covers the blocks from the first one on.
    slowSeen = slow.get();
    play(blocks);
    fast.finish();
    slow->finish();
    EXPECT_FALSE(dog.fired());
    EXPECT_EQ(aheadOfSlow.load(), 0);
    EXPECT_EQ(fast.received(), concatenated(blocks));
    EXPECT_EQ(slow->received(), concatenated(blocks));
}

TEST_F(distributorTest, withoutEncodersNothingIsHeldAndNothingWaits)
{
    const auto block = pcmTest::noise(2 * 1152, 1);
    const auto start = std::chrono::steady_clock::now();
    // one 2 ms poll per block would take at least 20 s
    for (int i = 0; i < 10000; ++i) {
        distributor.setDecodedData(44100, 2, block.data(), block.size() * 2);
        // With no feeds there is nothing to consume, so this holds straight after the block is
        // set.
        ASSERT_TRUE(distributor.allConsumed());
        distributor.waitAllConsumed();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(distributorTest, anEncoderThatStopsIsDroppedWithoutStallingTheOthers)
{
    const struct {
        const char* what;
        recordingEncoder::behaviour quitter;
        uint64_t bytesTaken;
    } cases[] = {
        {"ends after three whole blocks", {4096, 0, 3, false}, 3 * 4608},
        {"ends after the first piece of its fourth block", {1024, 0, 3, true}, 3 * 4608 + 1024},
    };
    for (const auto& c : cases) {
        watchdog dog(60);
        const auto blocks = blocksOf(12, 4608 / 2, 300);
        recordingEncoder stays(44100, 2);
        {
            // The second row leaves 4608 - 1024 = 3584 bytes of its fourth block untaken. They
            // must go with the feed, or play() would wait for them for ever. The inner scope
            // destroys this encoder while the other is still registered.
            recordingEncoder quits(44100, 2, c.quitter);
            play(blocks);
            EXPECT_TRUE(quits.ended()) << c.what;
            EXPECT_FALSE(quits.isRegistered()) << c.what;
            EXPECT_EQ(quits.receivedBytes(), c.bytesTaken) << c.what;
            // its destructor must not try to leave a second time
        }
        stays.finish();
        EXPECT_FALSE(dog.fired()) << c.what;
        EXPECT_EQ(stays.received(), concatenated(blocks)) << c.what;
        // the exit path leaves once; the destructor then has nothing left to do
        EXPECT_TRUE(stays.isRegistered());
        stays.unregisterFromDistributor();
        EXPECT_FALSE(stays.isRegistered());
        EXPECT_THROW(distributor.encoderDataAvailable(&stays), std::logic_error);
        // Leaving again must do nothing, although the distributor no longer knows the encoder and
        // rejects other calls for it.
        stays.unregisterFromDistributor();
    }
}

TEST_F(distributorTest, timeShiftDropsOrInsertsAudioInSecondChunks)
{
    // Silence follows the first block, and the two together are cut into chunks. For -1 s, 4608
    // bytes of audio and 176400 of silence make 181008 bytes: a first chunk of 176400 that starts
    // with the audio, then the last 4608 bytes, all silence. For +0.5 s, 30000 - 22048 leaves 7952
    // bytes of the first block.
    const struct {
        const char* what;
        double shift;
        int rate, channels;
        std::vector<uint64_t> blockSamples; // blocks handed in, in samples
        std::vector<uint64_t> chunks;       // blocks the encoder sees, in bytes
        uint64_t droppedBytes;              // of the input, from its start
        uint64_t silenceBytes;              // after the first block
    } cases[] = {
        {"+1 s swallows a whole second block", 1, 44100, 2, {88200, 88200}, {176400}, 176400, 0},
        {"-1 s after a short block", -1, 44100, 2, {2304}, {176400, 4608}, 0, 176400},
        {"-2 s mono is two seconds of chunks", -2, 48000, 1, {500}, {96000, 96000, 1000}, 0, 192000},
        // 11025 mono samples is 22050 bytes, kept to a multiple of 4: one sample less goes
        {"+0.5 s mono keeps to whole pairs", 0.5, 22050, 1, {15000, 15000}, {7952, 30000}, 22048, 0},
        {"a shift below one sample does nothing", 0.00001, 44100, 2, {2304}, {4608}, 0, 0},
        // one second of 192 kHz stereo is twice the silence area
        {"-1 s above 96 kHz stereo comes in chunks of the silence area", -1, 192000, 2, {1000},
         {384000, 384000, 2000}, 0, 768000},
    };
    for (const auto& c : cases) {
        watchdog dog(60);
        // The piece limit of 1 MiB is above the largest chunk, 384000 bytes, so each one can be
        // taken in a single read. The encoder's format equals the input's, which allows a
        // byte-for-byte comparison.
        recordingEncoder e(c.rate, c.channels, {1u << 20});
        std::vector<std::vector<int16_t>> blocks;
        for (uint64_t n : c.blockSamples) blocks.push_back(pcmTest::noise(n, static_cast<uint32_t>(n)));
        pendingTimeShift = c.shift;
        play(blocks, c.rate, c.channels);
        e.finish();
        // The shift must be used up in each row, even the one where 0.00001 s * 44100 Hz is less
        // than one sample and nothing is dropped.
        EXPECT_EQ(pendingTimeShift.load(), 0.0) << c.what;
        EXPECT_EQ(e.blockSizes(), c.chunks) << c.what;

        auto expected = concatenated(blocks);
        expected.erase(expected.begin(), expected.begin() + c.droppedBytes);
        // What is left of the first block after the drop marks where the silence goes. In the +1 s
        // row this is 0, and no silence is inserted.
        const uint64_t firstBlock = c.blockSamples[0] * 2 - c.droppedBytes;
        expected.insert(expected.begin() + firstBlock, c.silenceBytes, 0);
        EXPECT_EQ(e.received(), expected) << c.what;
        EXPECT_FALSE(dog.fired()) << c.what;
        e.unregisterFromDistributor();
    }
}

TEST_F(distributorTest, aPositiveShiftSpreadOverSmallBlocksDropsOneSecond)
{
    watchdog dog(60);
    recordingEncoder e(44100, 2, {1u << 20});
    // One second is 176400 bytes, so the drop swallows 38 blocks of 4608 bytes whole (175104) and
    // ends inside the 39th. The shift therefore has to be carried from call to call.
    const auto blocks = blocksOf(50, 2304, 500);
    pendingTimeShift = 1;
    play(blocks);
    e.finish();
    const uint64_t total = 50 * 4608;
    // Unsigned: if more bytes arrived than were sent, this would wrap to a huge value and fail the
    // upper bound.
    const uint64_t dropped = total - e.receivedBytes();
    // the seconds left are recomputed per block, with the sample count truncated
    EXPECT_GE(dropped, 4 * 44099u);
    EXPECT_LE(dropped, 4 * 44100u);
    auto expected = concatenated(blocks);
    // Either permitted amount must come off the start in one piece; a gap later in the stream
    // would fail the comparison.
    expected.erase(expected.begin(), expected.begin() + dropped);
    EXPECT_EQ(e.received(), expected);
    EXPECT_EQ(pendingTimeShift.load(), 0.0);
}

TEST_F(distributorTest, aHugeNegativeShiftStreamsSilenceWithoutOneHugeBuffer)
{
    watchdog dog(60);
    // a billion seconds of 48 kHz stereo silence: stopping ends it after a few chunks
    recordingEncoder e(48000, 2, {1u << 20}, [](uint64_t n) {
        if (n == 5) setStopRequested(true);
    });
    const auto block = pcmTest::noise(960, 1);
    pendingTimeShift = -1e9;
    distributor.setDecodedData(48000, 2, block.data(), block.size() * 2);
    e.finish();
    EXPECT_FALSE(dog.fired());
    const auto sizes = e.blockSizes();
    ASSERT_GE(sizes.size(), 6u);
    // Each chunk is one second of 48 kHz stereo, 48000 * 4 bytes. The first one carries the 1920
    // bytes of audio and is filled up with silence.
    for (uint64_t s : sizes) EXPECT_EQ(s, 192000u);
    const auto got = e.received();
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1920, pcmTest::bytesOf(block).begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 1920, got.end(), [](uint8_t b) { return b == 0; }));
    // The shift is cleared although its silence was cut short, so a later block would not start it
    // again.
    EXPECT_EQ(pendingTimeShift.load(), 0.0);
}

// the hand-off sleeps on both sides; a stop must end either sleep at once
TEST_F(distributorTest, aStopEndsEveryWaitOfTheHandOff)
{
    watchdog dog(60);
    // Registers a feed but has no thread and takes nothing, so the test alone decides when its
    // data is consumed.
    struct idleEncoder : public encoderBase {
        idleEncoder() : encoderBase(true, 44100, 2) {}
        void setup() override {}
        uint64_t demand_process(const int16_t*, uint64_t, uint8_t*, uint64_t) override { return 0; }
    };
    const auto block = pcmTest::noise(2 * 1152, 3);
    struct waitCase {
        const char* name;
        std::function<void(decodedDataDistributor&, const encoderBase&)> wait;
    };
    const waitCase cases[] = {
        {"decode thread waiting for a block nobody takes",
         [&](decodedDataDistributor& d, const encoderBase&) {
             d.setDecodedData(44100, 2, block.data(), block.size() * 2);
             d.waitAllConsumed();
         }},
        {"encoder waiting for a block that never comes",
         [](decodedDataDistributor& d, const encoderBase& e) {
             uint64_t waits = 0;
             EXPECT_EQ(0u, d.waitForEncoderData(&e, waits));
         }},
    };
    for (const waitCase& c : cases) {
        setStopRequested(false);
        // A new encoder for each row, so the block left untaken by the first row cannot end the
        // wait of the second.
        idleEncoder encoder;
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            c.wait(distributor, encoder);
            returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Non-fatal on purpose: leaving the function here would destroy a joinable thread, which
        // terminates the program. The 100 ms give the waiter time to reach its sleep.
        EXPECT_FALSE(returned.load()) << c.name << ": returned before the stop";
        const auto stopAt = std::chrono::steady_clock::now();
        setStopRequested(true);
        waiter.join();
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(5)) << c.name;
        setStopRequested(false);
    }
    EXPECT_FALSE(dog.fired());
}

TEST_F(distributorTest, theLastDrainWakesNoEncoderThatWaitsForTheNextBlock)
{
    watchdog dog(60);
    struct idleEncoder : public encoderBase {
        idleEncoder() : encoderBase(true, 44100, 2) {}
        void setup() override {}
        uint64_t demand_process(const int16_t*, uint64_t, uint8_t*, uint64_t) override { return 0; }
    };
    idleEncoder early;
    idleEncoder late;
    const auto block = pcmTest::noise(2 * 1024, 5);
    distributor.setDecodedData(44100, 2, block.data(), block.size() * 2);

    // the early encoder takes its block and waits for the next; each sleep of its wait is counted
    std::atomic<bool> waiting{false};
    uint64_t sleeps = 0;
    std::thread earlyThread([&] {
        // The first wait has its own counter, so sleeps covers the second wait alone. It needs no
        // atomic, as the test reads it after the join.
        uint64_t first = 0;
        distributor.encoderDataConsumed(&early, distributor.waitForEncoderData(&early, first));
        waiting = true;
        distributor.waitForEncoderData(&early, sleeps);
    });
    while (!waiting) std::this_thread::yield();
    // The flag is raised just before the second wait begins, so a further pause is needed;
    // draining the other feed too soon would not test a sleeping encoder.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let it fall asleep
    // the late one drains the last feed: the decode thread's signal, not the early encoder's
    distributor.encoderDataConsumed(&late, distributor.encoderDataAvailable(&late));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a wrong wake would be counted by now
    // The block that may end the early encoder's wait. Had the drain above woken it, it would have
    // found no data and slept again, making the count 2.
    distributor.setDecodedData(44100, 2, block.data(), block.size() * 2);
    earlyThread.join();
    EXPECT_EQ(sleeps, 1u) << "sleeps of a wait that only the next block should end";
    EXPECT_FALSE(dog.fired());
}
