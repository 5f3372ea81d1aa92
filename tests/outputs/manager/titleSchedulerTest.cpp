// Title storage and scheduling with fake sinks, a fixed clock and a live source the test chooses.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/buffers/lockedRingBuffer.h"
#include "config/config.h"
#include "outputs/manager/titleScheduler.h"
#include "outputs/titles/metadataSink.h"
#include "tests/outputs/manager/fakeEncoder.h"
#include "tests/outputs/support/outputsTestSupport.h"

namespace {

// Checks when the title scheduler makes a title due, and which source's titles it passes on.
// Titles go into the scheduler, which works out a due time per endpoint from the queued bytes, the
// bit rate and the sink's latency, and hands them to sinks that merely record what they receive.
// The fixture's clock, live source and cross-fade state are plain fields that the scheduler reads
// through callbacks, so a test changes them and expects exact milliseconds. Rings and sinks belong
// to the tests, while the scheduler is given raw pointers to them.
class recordingSink : public metadataSink {
public:
    explicit recordingSink(sinkLatency latency) : m_latency(latency) {}
    using metadataSink::putTimedTitle;
    void putTimedTitle(const titleRecord& title, const sourceId& source) override
    {
        received.push_back(title);
        sources.push_back(source);
    }
    void dropTitlesOf(const sourceId& source) override { dropped.push_back(source); }
    titleRecord getCurrentTitle() override { return received.empty() ? titleRecord() : received.back(); }
    sinkLatency metadataLatency() override { return m_latency; }
    std::vector<titleRecord> received;
    std::vector<sourceId> sources;
    std::vector<sourceId> dropped;

private:
    sinkLatency m_latency;
};

// What one endpoint is made of. The latency is given as bytes and seconds, as in {28000, 0.5}.
struct endpointSetup {
    uint32_t bitRate;
    uint32_t ringFill;
    sinkLatency latency;
};

class TitleScheduling : public ::testing::Test {
protected:
    static constexpr int64_t t0 = 1700000000000; // milliseconds

    // Adds one ring and one sink per setup, so index i of both belongs to the same endpoint. They
    // are held by pointer because the scheduler keeps their addresses while the vectors grow. The
    // bytes written only have to be counted, not decoded.
    void build(const std::vector<endpointSetup>& setups)
    {
        for (const auto& s : setups) {
            rings.push_back(std::make_unique<lockedRingBuffer>(262144));
            std::string fill(s.ringFill, 'x');
            rings.back()->write(fill.data(), s.ringFill);
            sinks.push_back(std::make_unique<recordingSink>(s.latency));
            scheduler.addEndpoint({sinks.back().get(), rings.back().get(), s.bitRate});
        }
    }
    void TearDown() override { gOptions.resetAll(); }

    // Leaves the due time at its default, which lets a test see whether the scheduler changes the
    // stored title.
    static titleRecord named(const char* text)
    {
        titleRecord r;
        r.title = text;
        return r;
    }

    sourceId live = sourceId::playlist();
    int64_t clock = t0;
    bool crossfadeOn = false;
    // The callbacks read the fields at the time of the call, so a test may change them between two
    // titles.
    titleScheduler scheduler{[this] { return live; }, [this] { return clock; }, [this] { return crossfadeOn; }};
    std::vector<std::unique_ptr<lockedRingBuffer>> rings;
    std::vector<std::unique_ptr<recordingSink>> sinks;
};

TEST_F(TitleScheduling, DueTimeOfOneEndpoint)
{
    outputsTest::tempFolder dir;
    gOptions.loadAll(dir.write("x.conf", "xfade=3\n"));
    struct dueCase {
        const char* what;
        endpointSetup setup;
        bool crossfading;
        bool crossfadeOn;
        int64_t offset;
    };
    // The first row is 24000 bytes at 12000 a second = 2 s, plus 2.5 s. In the second the sink's
    // bytes join the queue: (4000 + 28000) / 16000 = 2 s. The last is 0.125 s + 0.25 s = 375 ms,
    // which whole seconds would lose.
    const dueCase cases[] = {
        {"queued audio plus the sink's seconds, to the millisecond", {96000, 24000, {0, 2.5}}, false, false, 4500},
        {"the sink's bytes count as queued audio", {128000, 4000, {28000, 0}}, false, false, 2000},
        {"cross-fade adds its length", {128000, 0, {0, 0}}, true, true, 3000},
        {"no cross-fade while the distributor does not fade", {128000, 0, {0, 0}}, true, false, 0},
        {"a negative fudge factor", {8000, 3000, {0, -1.0}}, false, false, 2000},
        {"a fraction of a second is kept", {128000, 2000, {0, 0.25}}, false, false, 375},
    };
    for (const auto& c : cases) {
        rings.clear();
        sinks.clear();
        // The clock stands still here, so 2000 after 4500 would be a step back. It is accepted
        // because a newly added endpoint has no earlier due time.
        scheduler.clearEndpoints();
        build({c.setup});
        crossfadeOn = c.crossfadeOn;
        scheduler.setTitle(named("t"), sourceId::playlist(), c.crossfading);
        ASSERT_EQ(sinks[0]->received.size(), 1u) << c.what;
        EXPECT_EQ(sinks[0]->received[0].dueTime, t0 + c.offset) << c.what;
    }
}

TEST_F(TitleScheduling, LeadIncludesTheCodecDelay)
{
    // the audio a codec holds reaches the server that much later than the queued bytes say
    struct delayCase {
        const char* what;
        std::chrono::microseconds codecDelay;
        uint32_t ringFill;
        sinkLatency latency;
        int64_t offset;
    };
    // 16000 bytes at 128 kbit/s are 1000 ms. The third row adds 114.693 ms of codec delay, 1750 ms
    // for the sink's bytes and 500 ms: 2364.693, cut to 2364 rather than rounded. The last is 250
    // + 1000 - 750 = 500.
    const delayCase cases[] = {
        {"a codec without delay", std::chrono::microseconds(0), 16000, {0, 0}, 1000},
        {"an MP3 frame and its encoder delay", std::chrono::microseconds(39183), 16000, {0, 0}, 1039},
        {"an HE-AAC delay on top of the sink's lead", std::chrono::microseconds(114693), 0, {28000, 0.5}, 2364},
        {"with a negative fudge factor", std::chrono::microseconds(250000), 16000, {0, -0.75}, 500},
    };
    for (const auto& c : cases) {
        rings.clear();
        sinks.clear();
        scheduler.clearEndpoints();
        scheduler.clearTitles();
        clock += 100000; // past every earlier due time
        fakeEncoder encoder(128000);
        encoder.delayOnceSetUp = c.codecDelay;
        // The fake reports a delay of 0 until it is set up, so this has to come before
        // codecDelay() is read below.
        encoder.setup();
        std::string fill(c.ringFill, 'x');
        encoder.outputRing().write(fill.data(), c.ringFill);
        sinks.push_back(std::make_unique<recordingSink>(c.latency));
        scheduler.addEndpoint({sinks.back().get(), &encoder.outputRing(), encoder.bitRate(), encoder.codecDelay()});
        scheduler.setTitle(named("t"), sourceId::playlist(), false);
        ASSERT_EQ(sinks[0]->received.size(), 1u) << c.what;
        EXPECT_EQ(sinks[0]->received[0].dueTime, clock + c.offset) << c.what;
        // The encoder and its ring end with this pass; the scheduler must not keep their
        // addresses.
        scheduler.clearEndpoints();
    }
}

TEST_F(TitleScheduling, LeadCountsTheEncodersHandAndTheSendersCredit)
{
    // 128 kbit/s: 16 bytes a millisecond. The encoder's block in hand still comes before the track; the
    // bytes the credit lets go at once leave now, the rest with the sender's pieces, half a piece late
    // on average.
    struct handCase {
        const char* what;
        uint32_t ringFill;
        int64_t heldMicroseconds;
        bool paced;
        uint64_t inHand;
        int64_t offset;
    };
    // A paced sender adds 166 ms. Credit is taken off the queue first: (16000 - 4000) / 16 = 750,
    // and 750 + 166 = 916; with 23 ms in the encoder's hand it is 939. In the last row the queue
    // less the credit stops at 0 instead of going negative, which leaves just the 166.
    const handCase cases[] = {
        {"a sender without credit: the queue alone", 16000, 0, false, 0, 1000},
        {"a block in the encoder's hand", 16000, 23220, false, 0, 1023},
        {"a paced sender with nothing in hand", 16000, 0, true, 0, 1166},
        {"credit in hand leaves at once", 16000, 0, true, 4000, 916},
        {"both", 16000, 23220, true, 4000, 939},
        {"more credit than queue", 2000, 0, true, 5000, 166},
    };
    for (const auto& c : cases) {
        rings.clear();
        sinks.clear();
        scheduler.clearEndpoints();
        clock += 100000; // past every earlier due time
        fakeEncoder encoder(128000);
        encoder.heldMicroseconds = c.heldMicroseconds;
        std::string fill(c.ringFill, 'x');
        encoder.outputRing().write(fill.data(), c.ringFill);
        sinks.push_back(std::make_unique<recordingSink>(sinkLatency{}));
        titleScheduler::endpoint e{sinks.back().get(), &encoder.outputRing(), encoder.bitRate()};
        // Passed as a function, unlike the codec delay, since what the encoder holds changes while
        // it runs.
        e.heldAudio = [&encoder] { return encoder.heldAudio(); };
        // Whether the function is set decides if the sender counts as paced, not what it returns:
        // the first and third rows both have no credit and still differ by 166 ms.
        if (c.paced)
            e.creditInHand = [&c] { return c.inHand; };
        scheduler.addEndpoint(e);
        scheduler.setTitle(named("t"), sourceId::playlist(), false);
        ASSERT_EQ(sinks[0]->received.size(), 1u) << c.what;
        EXPECT_EQ(sinks[0]->received[0].dueTime, clock + c.offset) << c.what;
        scheduler.clearEndpoints();
    }
}

TEST_F(TitleScheduling, DueTimesNeverGoBackPerSink)
{
    // the first endpoint is slow (5 s queued), the second fast (3 s)
    build({{8000, 5000, {0, 0}}, {8000, 3000, {0, 0}}});
    // At 8000 bit/s a byte lasts one millisecond, so the ring fills read directly as times.
    scheduler.setTitle(named("one"), sourceId::playlist(), false);
    EXPECT_EQ(sinks[0]->received[0].dueTime, t0 + 5000);
    EXPECT_EQ(sinks[1]->received[0].dueTime, t0 + 3000) << "a fast endpoint is not held to a slow one";

    // the rings drained: the computed times fall behind the last ones of each sink
    rings[0]->clear();
    rings[1]->clear();
    // With empty rings both titles would be due at t0, before the ones already handed over. Each
    // is raised to one millisecond past the last of its own sink, which keeps the titles in order.
    scheduler.setTitle(named("two"), sourceId::playlist(), false);
    EXPECT_EQ(sinks[0]->received[1].dueTime, t0 + 5001);
    EXPECT_EQ(sinks[1]->received[1].dueTime, t0 + 3001);

    // equal to the last one stays as it is
    clock = t0 + 5001;
    scheduler.setTitle(named("three"), sourceId::playlist(), false);
    EXPECT_EQ(sinks[0]->received[2].dueTime, t0 + 5001);
    EXPECT_EQ(sinks[1]->received[2].dueTime, t0 + 5001);
    EXPECT_EQ(sinks[0]->received[2].title.toStdString(), "three");
}

TEST_F(TitleScheduling, OnlyTheLiveSourceIsSent)
{
    build({{128000, 0, {0, 0}}});
    const sourceId anna = sourceId::dj("anna");
    // A title from a source that is off the air is kept but not sent, and does not make that
    // source active.
    scheduler.setTitle(named("from anna"), anna, false);
    EXPECT_TRUE(sinks[0]->received.empty()) << "anna is not on the air";
    EXPECT_TRUE(sameSource(scheduler.activeSource(), sourceId()));

    scheduler.setTitle(named("track"), sourceId::playlist(), false);
    ASSERT_EQ(sinks[0]->received.size(), 1u);

    // The live source and the active one are separate: the first is what the callback answers, the
    // second what the scheduler last switched to. The test moves both.
    live = anna;
    scheduler.setActiveSource(anna, true, false);
    ASSERT_EQ(sinks[0]->received.size(), 2u);
    EXPECT_EQ(sinks[0]->received[1].title.toStdString(), "from anna");
    EXPECT_EQ(sinks[0]->received[1].dueTime, t0) << "equal to the last due time: not raised";
    EXPECT_TRUE(sameSource(sinks[0]->sources[1], anna)) << "each title goes with its source";
    ASSERT_EQ(sinks[0]->dropped.size(), 1u) << "the playlist left the air: its waiting titles go";
    EXPECT_TRUE(sameSource(sinks[0]->dropped[0], sourceId::playlist()));

    scheduler.setActiveSource(anna, true, false);
    EXPECT_EQ(sinks[0]->received.size(), 2u) << "already active, not forced";
    // Moves the clock so that a newly computed due time can be told from the old one.
    clock += 10000;
    scheduler.setActiveSource(anna, false, true);
    ASSERT_EQ(sinks[0]->received.size(), 3u);
    EXPECT_EQ(sinks[0]->received[2].dueTime, t0 + 10000) << "forced: sent again with a fresh due time";

    // the stored title keeps the due time its caller gave
    titleRecord stored;
    // The due time is worked out per sink and must not find its way back into the stored title.
    ASSERT_TRUE(scheduler.storedTitle(anna, stored));
    EXPECT_EQ(stored.dueTime, 0);

    live = sourceId::relay();
    // Without a stored title the switch does not take place, so anna stays the active source
    // although the relay is live.
    scheduler.setActiveSource(sourceId::relay(), true, false);
    EXPECT_EQ(sinks[0]->received.size(), 3u) << "the relay has no title";
    EXPECT_TRUE(sameSource(scheduler.activeSource(), anna));

    // The relay is live, so this title is sent as the fourth and the relay becomes active. Going
    // back to anna sends hers as the fifth, and the second switch to the relay finds nothing to
    // send: the count stays at 5.
    scheduler.setTitle(named("relayed"), sourceId::relay(), false);
    scheduler.forgetTitle(sourceId::relay());
    ASSERT_FALSE(sinks[0]->dropped.empty());
    EXPECT_TRUE(sameSource(sinks[0]->dropped.back(), sourceId::relay())) << "a forgotten source's titles go";
    live = anna;
    scheduler.setActiveSource(anna, false, false);
    live = sourceId::relay();
    scheduler.setActiveSource(sourceId::relay(), false, false);
    EXPECT_EQ(sinks[0]->received.size(), 5u);
    EXPECT_EQ(sinks[0]->received[4].title.toStdString(), "from anna") << "the forgotten relay title is not sent";
}

TEST_F(TitleScheduling, WithoutEndpointsTitlesAreStoredAndTheSourceMoves)
{
    scheduler.setTitle(named("x"), sourceId::playlist(), false);
    EXPECT_TRUE(sameSource(scheduler.activeSource(), sourceId::playlist()));
    // With no source live the title is still stored and replaces "x".
    live = sourceId(); // stopping
    scheduler.setTitle(named("y"), sourceId::playlist(), false);
    titleRecord stored;
    ASSERT_TRUE(scheduler.storedTitle(sourceId::playlist(), stored));
    EXPECT_EQ(stored.title.toStdString(), "y");
    // Clears the active source along with the titles.
    scheduler.clearTitles();
    EXPECT_FALSE(scheduler.storedTitle(sourceId::playlist(), stored));
    EXPECT_TRUE(sameSource(scheduler.activeSource(), sourceId()));
}

TEST_F(TitleScheduling, DebugLine)
{
    outputsTest::channelCapture log;
    // The line is logged only with this option on; TearDown resets it.
    gOptions.setOptions({{"sourceandendpointmanagerdebug", "1"}});
    build({{96000, 24000, {0, 2.5}}});
    scheduler.setTitle(named("/m/a.mp3"), sourceId::playlist(), false);
    ASSERT_TRUE(log.waitFor("toffset", 2));
    // The offset is shown in whole seconds, 4500 ms as 4, while the due time after it keeps its
    // milliseconds.
    EXPECT_EQ(log.matching("[SOURCEANDENDPOINTMANAGER] fn: /m/a.mp3 toffset:4").size(), 1u);
    EXPECT_EQ(log.count('D', "[SOURCEANDENDPOINTMANAGER] fn: /m/a.mp3 toffset:4 due:" + std::to_string(t0 + 4500)), 1);
}

} // namespace
