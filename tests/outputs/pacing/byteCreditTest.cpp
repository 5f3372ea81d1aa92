// Byte-credit pacing on a clock the test moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "base/buffers/lockedRingBuffer.h"
#include "outputs/pacing/byteCredit.h"
#include "tests/outputs/support/outputsTestSupport.h"

namespace {

TEST(ByteCredit, AfterAStarvedStretchTheRateReturnsToTheBitRate)
{
    // 20 s without audio, then a sender that takes all it may every 100 ms, a second at most a step
    lockedRingBuffer ring(1024);
    uint64_t clock = 1000000;
    byteCredit credit(128000, ring, "[T] ", [] { return false; });
    credit.setClock([&clock] { return clock; });
    credit.restartCredit();
    clock += 20000;
    uint64_t taken = 0;
    for (int step = 0; step < 100; ++step) {
        const uint64_t n = std::min<uint64_t>(credit.computeCredit(), 16000);
        credit.take(n);
        taken += n;
        clock += 100;
    }
    // ten seconds at 16000 bytes a second, plus what the cap let through
    EXPECT_LE(taken, 10u * 16000 + 3u * 16000);
    EXPECT_GE(taken, 10u * 16000);
    // and from then on the bit rate itself
    uint64_t later = 0;
    for (int step = 0; step < 50; ++step) {
        const uint64_t n = std::min<uint64_t>(credit.computeCredit(), 16000);
        credit.take(n);
        later += n;
        clock += 100;
    }
    EXPECT_NEAR(static_cast<double>(later), 5.0 * 16000, 16000.0 / 3);
}

TEST(ByteCredit, Table)
{
    struct creditCase {
        const char* what;
        int32_t bitRate;
        double ringRate;
        uint64_t elapsedMs;
        uint64_t taken;
        uint64_t credit;
    };
    const creditCase cases[] = {
        {"nothing right after a restart", 96000, -1.0, 0, 0, 0},
        {"one second of 96k", 96000, -1.0, 1000, 0, 12000},
        {"taken leaves exactly the floor", 96000, -1.0, 1000, 8000, 4000},
        {"one byte below the floor", 96000, -1.0, 1000, 8001, 0},
        {"taken beyond raw", 96000, -1.0, 1000, 20000, 0},
        {"128k at 250 ms is below the floor", 128000, -1.0, 250, 0, 0},
        {"128k at 333 ms: raw 5328 < 5333", 128000, -1.0, 333, 0, 0},
        {"128k at 334 ms: raw 5344", 128000, -1.0, 334, 0, 5344},
        {"measured rate replaces the configured one", 128000, 64000.0, 1000, 0, 8000},
        {"measured rate, floor still from the configured rate", 128000, 64000.0, 666, 0, 0},
        {"measured rate of 0 gives nothing", 128000, 0.0, 5000, 0, 0},
        {"a starved stretch carries three seconds, not twenty", 96000, -1.0, 20000, 0, 36000},
        {"the cap follows the measured rate", 128000, 64000.0, 20000, 0, 24000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lockedRingBuffer ring(1024);
        ring.setRate(c.ringRate);
        uint64_t clock = 1000000;
        byteCredit credit(c.bitRate, ring, "[T] ", [] { return false; });
        credit.setClock([&clock] { return clock; });
        credit.restartCredit();
        clock += c.elapsedMs;
        credit.take(c.taken);
        EXPECT_EQ(credit.computeCredit(), c.credit);
        // the sender sleeps exactly until the credit is granted again
        const uint64_t wait = credit.millisUntilFloor();
        if (c.credit > 0) {
            EXPECT_EQ(wait, 0u);
        } else if (c.ringRate == 0.0) {
            EXPECT_EQ(wait, UINT64_MAX);
        } else {
            ASSERT_GT(wait, 0u);
            clock += wait - 1;
            EXPECT_EQ(credit.computeCredit(), 0u) << "one millisecond early";
            clock += 1;
            EXPECT_GT(credit.computeCredit(), 0u) << "after " << wait << " ms";
        }
    }
}

TEST(ByteCredit, ClockGoingBack)
{
    outputsTest::channelCapture log;
    lockedRingBuffer ring(1024);
    uint64_t clock = 10000000;
    byteCredit credit(96000, ring, "[T] ", [] { return false; });
    credit.setClock([&clock] { return clock; });
    credit.restartCredit();

    // back, but not before the start: raw falls below what was taken, no warning
    clock += 2000;
    credit.take(24000);
    clock -= 1000;
    EXPECT_EQ(credit.computeCredit(), 0u);

    // an hour back: one warning, a restart and a third of a second at once
    clock -= 3600 * 1000;
    EXPECT_EQ(credit.computeCredit(), 4000u);
    EXPECT_EQ(credit.creditTaken(), 0u);
    EXPECT_EQ(credit.creditStart(), clock);
    EXPECT_EQ(credit.computeCredit(), 0u);
    ASSERT_TRUE(log.waitFor("Timer skew", 2));
    const auto warnings = log.matching("[T] error: Timer skew negative!");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].type, 'W');
}

TEST(ByteCredit, LeftoverCreditIsSpentLater)
{
    lockedRingBuffer ring(1024);
    uint64_t clock = 5000;
    byteCredit credit(128000, ring, "[T] ", [] { return false; });
    credit.setClock([&clock] { return clock; });
    credit.restartCredit();
    clock += 3000; // the ring held nothing for three seconds
    uint64_t spent = 0;
    for (int step = 0; step < 3; ++step) {
        const uint64_t c = credit.computeCredit();
        const uint64_t take = std::min<uint64_t>(c, 16000); // one second a step
        credit.take(take);
        spent += take;
    }
    EXPECT_EQ(spent, 48000u);
    EXPECT_EQ(credit.computeCredit(), 0u);
}

} // namespace
