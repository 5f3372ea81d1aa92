/*
 * Sends PCM blocks through the chains of a dspManager and checks what its continuation receives:
 * sample values, format, and whether the pointer is still the caller's. The fixture adds the gain
 * stages and resets the replay gain options before each test. Tests then set a gain through the
 * manager, run blocks with through(), and look at the deliveries or the scratch pool sizes. A
 * chain keeps state between blocks, namely its gain and the bytes of an unfinished frame, so the
 * order of calls matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/dsp/dspManager.h"
#include "tests/audio/pcm/pcmTestSupport.h"
#include "tests/support/failureText.h"

using testSupport::failureText;

namespace {

// What one call of the continuation was given. The pointer is kept only to compare it with the
// caller's buffer; the samples are copied during the call, so the checks do not depend on how long
// the delivered memory stays valid.
struct delivery {
    int rate, channels;
    const int16_t* data;
    std::vector<int16_t> samples;
};

// runs one block through a chain and tells what reached the continuation
std::vector<delivery> through(dspManager& m, dspManager::chainId chain, int rate, int channels,
                              const std::vector<int16_t>& block, uint64_t bytes)
{
    std::vector<delivery> got;
    // The continuation fills a local vector by reference, so this relies on it running before
    // pcmBlockThroughDsp returns.
    m.pcmBlockThroughDsp(chain, rate, channels, block.data(), bytes,
                         [&](int r, int c, const int16_t* d, uint64_t n) {
                             // n counts bytes, so n / 2 is the number of 16-bit samples.
                             got.push_back({r, c, d, std::vector<int16_t>(d, d + n / 2)});
                         });
    return got;
}

// log is declared before manager, so it exists before the manager is built and is destroyed after
// it.
class dspChains : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.addGainStages();
        // The first test below changes these options through a free function, not through the
        // fixture, so they are put back here before each test.
        pcmTest::setOption("applyreplaygain", "0");
        pcmTest::setOption("enhancereplaygain", "6.0");
        pcmTest::setOption("defaultreplaygain", "0.0");
    }
    pcmTest::logCapture log;
    dspManager manager;
};

} // namespace

// The gain is the file's plus the enhancement when applied, otherwise the default. With -8.5 dB
// and 6 dB this is -2.5 dB, a factor of 0.74989, so 10000 becomes 7498. The default of -6 dB is a
// factor of 0.50119 and gives 5011.
TEST_F(dspChains, theReplayGainDecisionSetsThePlaylistStage)
{
    const struct {
        const char* what;
        const char* apply;
        const char* defaultGain;
        bool fileHasGain;
        double fileGain;
        int16_t out; // for an input sample of 10000
    } cases[] = {
        {"defaults: untouched", "0", "0.0", true, -8.5, 10000},
        {"applied: file gain plus the enhancement", "1", "0.0", true, -8.5, 7498},
        {"not applied: the default", "0", "-6.0", true, -8.5, 5011},
        {"no file gain: the default, never enhanced", "1", "-6.0", false, 3, 5011},
        {"no file gain, default 0: untouched", "1", "0.0", false, 3, 10000},
    };
    for (const auto& c : cases) {
        pcmTest::setOption("applyreplaygain", c.apply);
        pcmTest::setOption("defaultreplaygain", c.defaultGain);
        // The playlist and the special-file chain have setters of their own but must reach the
        // same decision, so both run through the same table.
        for (const auto chain : {dspManager::playlistChain, dspManager::specialFileChain}) {
            if (chain == dspManager::playlistChain)
                manager.setFileReplayGain(c.fileHasGain, c.fileGain);
            else
                manager.setConverterReplayGain(c.fileHasGain, c.fileGain);
            const std::vector<int16_t> block(4, 10000);
            const auto got = through(manager, chain, 44100, 2, block, 8);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].samples, std::vector<int16_t>(4, c.out)) << c.what << ", chain " << chain;
            // a chain with nothing enabled hands the caller's own buffer on
            EXPECT_EQ(got[0].data == block.data(), c.out == 10000) << c.what;
        }
    }
}

// +6 dB nearly doubles 20000 to about 39900, which is clamped to 32767; -6 dB gives 10023. At 0
// the stage must be off, not merely multiply by one, which shows in the caller's own pointer
// coming back.
TEST_F(dspChains, liveGainsAreOffExactlyAtZero)
{
    const struct {
        std::function<void(double)> set;
        dspManager::chainId chain;
    } setters[] = {
        {[&](double g) { manager.djReplayGain(g); }, dspManager::djChain},
        {[&](double g) { manager.captureReplayGain(g); }, dspManager::captureChain},
        {[&](double g) { manager.relayReplayGain(g); }, dspManager::relayChain},
    };
    for (const auto& s : setters) {
        const std::vector<int16_t> block(2, 20000);
        s.set(6);
        EXPECT_EQ(through(manager, s.chain, 44100, 2, block, 4)[0].samples, std::vector<int16_t>(2, 32767));
        s.set(-6);
        EXPECT_EQ(through(manager, s.chain, 44100, 2, block, 4)[0].samples, std::vector<int16_t>(2, 10023));
        s.set(0);
        const auto got = through(manager, s.chain, 44100, 2, block, 4);
        EXPECT_EQ(got[0].data, block.data());
        // the other chains keep their own setting
        EXPECT_EQ(through(manager, dspManager::playlistChain, 44100, 2, block, 4)[0].data, block.data());
    }
}

TEST(dspManagerSetup, settersWithoutAGainStageFailWithTheirText)
{
    pcmTest::logCapture log;
    // addGainStages is not called here, so the setters find no stage to set.
    dspManager empty;
    const struct {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { empty.setFileReplayGain(true, 1); }, "replayGain gain dsp does not exist"},
        {[&] { empty.setConverterReplayGain(false, 0); }, "replayGain gain dsp does not exist"},
        {[&] { empty.djReplayGain(1); }, "djReplayGain dj gain dsp does not exist"},
        {[&] { empty.captureReplayGain(1); }, "captureReplayGain capture gain dsp does not exist"},
        {[&] { empty.relayReplayGain(1); }, "relayReplayGain relay gain dsp does not exist"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureText<std::exception>(c.call), c.text);

    // a chain headed by another kind of stage
    dspManager::dspChain chain;
    // Only the type of this stage matters: it is a dspInterface but not a gain stage, so the cast
    // in replayGain has to fail.
    struct otherStage : dspInterface {
        bool isEnabled() const override { return false; }
        bool canConvertInPlace(int, int, uint64_t) const override { return true; }
        uint64_t convertInPlace(int, int, int16_t*, uint64_t n) override { return n; }
        uint64_t convert(int, int, const int16_t*, uint64_t n, int&, int&, int16_t*, uint64_t&) override { return n; }
    };
    chain.push_back(std::make_unique<otherStage>());
    EXPECT_EQ(failureText<std::exception>([&] { replayGain(chain, true, 1, 0); }), "replayGain gain dsp does not exist. cast failed");
    // The text was checked through std::exception; this pins the exception type as well.
    EXPECT_THROW(replayGain(chain, true, 1, 0), std::logic_error);
}

TEST_F(dspChains, theScratchPoolGrowsToTheBlockAndStaysSmall)
{
    // The pool holds two buffers of 100000 bytes before any block has run.
    EXPECT_EQ(manager.pooledSizes(), (std::vector<uint64_t>{100000, 100000}));
    manager.djReplayGain(-3);
    // 75000 samples are 150000 bytes, more than the first buffers hold, so two larger ones join
    // the pool.
    const std::vector<int16_t> block(75000, 100);
    through(manager, dspManager::djChain, 44100, 2, block, 150000);
    EXPECT_EQ(manager.pooledSizes(), (std::vector<uint64_t>{100000, 100000, 150000, 150000}));
    // the same size again allocates nothing new
    through(manager, dspManager::djChain, 44100, 2, block, 150000);
    EXPECT_EQ(manager.pooledSizes().size(), 4u);
    // growing blocks never leave more than ten buffers
    for (uint64_t bytes = 150004; bytes < 150004 + 40 * 4; bytes += 4) {
        // Each block is one stereo frame larger than the last, so no earlier buffer is big enough
        // for it. Without a limit, 40 such sizes would keep adding buffers.
        const std::vector<int16_t> bigger(bytes / 2, 7);
        through(manager, dspManager::djChain, 44100, 2, bigger, bytes);
        ASSERT_LE(manager.pooledSizes().size(), 10u);
    }
}

TEST_F(dspChains, onlyWholeFramesLeaveAChain)
{
    // stereo frames are 4 bytes; every block leaves its partial frame for the next one
    const auto stream = pcmTest::noise(50000, 9);
    // The first cut sends on 4604 bytes and keeps 3, which the next single byte completes to a
    // frame. The cuts add up to 18720 bytes, a multiple of 4, so nothing is carried from the plain
    // pass into the gained one.
    const uint64_t cuts[] = {4607, 1, 1, 3, 2, 4096, 7, 9999, 2, 2};
    for (const bool gained : {false, true}) {
        if (gained) manager.relayReplayGain(1e-9); // enabled, yet every sample stays as it is
        std::vector<uint8_t> out;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream.data());
        uint64_t at = 0;
        for (const uint64_t n : cuts) {
            // a block may start at an odd byte of the stream; copy it so that it is aligned
            std::vector<int16_t> block((n + 1) / 2);
            // For n = 4607 the block has 2304 samples, which is 4608 bytes. The spare byte stays
            // zero and is not part of the stream, as the chain is told n.
            std::memcpy(block.data(), bytes + at, n);
            // A cut may complete no frame, so the loop accepts a call without a delivery.
            for (const auto& d : through(manager, dspManager::relayChain, 44100, 2, block, n)) {
                EXPECT_EQ(d.samples.size() % 2, 0u);
                const uint8_t* p = reinterpret_cast<const uint8_t*>(d.samples.data());
                out.insert(out.end(), p, p + d.samples.size() * 2);
            }
            at += n;
        }
        EXPECT_EQ(out.size(), at / 4 * 4) << gained;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes)) << gained;
    }
}

TEST_F(dspChains, theCarryGoesWhenTheFormatChangesOrTheSourceStops)
{
    // 1 and 2 leave at once and 3 is carried. If the carry is kept, the second block comes out as
    // 3, 4, 5, 6 and 7 waits in turn; if it is dropped, the second block comes out as it went in.
    const std::vector<int16_t> first{1, 2, 3};  // one stereo frame and a half
    const std::vector<int16_t> second{4, 5, 6, 7};
    const struct {
        const char* what;
        std::function<void()> between;
        int rate, channels;
        std::vector<int16_t> next;
    } cases[] = {
        {"same source goes on", [] {}, 44100, 2, {3, 4, 5, 6}},
        {"source stopped", [&] { manager.dropCarry(dspManager::djChain); }, 44100, 2, {4, 5, 6, 7}},
        {"new rate", [] {}, 48000, 2, {4, 5, 6, 7}},
        {"mono now", [] {}, 44100, 1, {4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        // The first row leaves 7 in the carry, which would otherwise head the next row's first
        // block.
        manager.dropCarry(dspManager::djChain);
        const auto head = through(manager, dspManager::djChain, 44100, 2, first, 6);
        ASSERT_EQ(head.size(), 1u);
        EXPECT_EQ(head[0].samples, (std::vector<int16_t>{1, 2})) << c.what;
        c.between();
        const auto got = through(manager, dspManager::djChain, c.rate, c.channels, second, 8);
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].samples, c.next) << c.what;
        EXPECT_EQ(got[0].rate, c.rate);
    }
}

// The exception is thrown in the continuation, while the enabled gain stage has the pool in use.
// It must pass through unchanged, and the pool must show its two buffers again. The next block is
// then scaled as usual: 3 dB is a factor of 1.41254, so 1000 becomes 1412.
TEST_F(dspChains, aStageFailureReachesTheCallerAndLeavesTheChainUsable)
{
    manager.captureReplayGain(3);
    const std::vector<int16_t> block(8, 1000);
    const auto failing = [](int, int, const int16_t*, uint64_t) { throw std::runtime_error("downstream"); };
    EXPECT_EQ(failureText<std::exception>([&] {
                  manager.pcmBlockThroughDsp(dspManager::captureChain, 44100, 2, block.data(), 16, failing);
              }),
              "downstream");
    EXPECT_EQ(manager.pooledSizes(), (std::vector<uint64_t>{100000, 100000}));
    EXPECT_EQ(through(manager, dspManager::captureChain, 44100, 2, block, 16)[0].samples,
              std::vector<int16_t>(8, 1412));
}
