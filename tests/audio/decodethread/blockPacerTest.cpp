#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "audio/decodethread/blockPacer.h"

namespace {

using std::chrono::milliseconds;

// A process clock that only the waits move: each wait advances it by the real time times the factor.
struct fakeTime {
    uint64_t processMillis = 1000000;
    int64_t factor = 1;
    std::vector<long> waits;

    blockPacer pacer()
    {
        return blockPacer([this] { return processMillis; }, [this] { return factor; },
                          [this](milliseconds real) {
                              waits.push_back(static_cast<long>(real.count()));
                              processMillis += static_cast<uint64_t>(real.count() * factor);
                          });
    }
};

constexpr uint64_t ms = 1000000; // nanoseconds

TEST(blockPacer, withoutEncodersEachBlockIsWaitedOut)
{
    fakeTime time;
    blockPacer pacer = time.pacer();
    uint64_t handed = 0;
    for (int i = 0; i < 4; ++i) {
        handed += 100 * ms;
        pacer.pace(handed, false);
    }
    EXPECT_EQ(time.waits, (std::vector<long>{100, 100, 100, 100}));
}

TEST(blockPacer, theMultiplierShortensTheRealWait)
{
    fakeTime time;
    time.factor = 4;
    blockPacer pacer = time.pacer();
    pacer.pace(400 * ms, false);
    pacer.pace(800 * ms, false);
    EXPECT_EQ(time.waits, (std::vector<long>{100, 100}));
}

TEST(blockPacer, encodersSetThePaceAndTheirAudioIsNotWaitedOutLater)
{
    fakeTime time;
    blockPacer pacer = time.pacer();
    pacer.pace(5000 * ms, true);
    pacer.pace(9000 * ms, true);
    EXPECT_TRUE(time.waits.empty());
    // the last encoder is gone: only what comes from now on is waited out
    pacer.pace(9050 * ms, false);
    EXPECT_EQ(time.waits, (std::vector<long>{50}));
}

TEST(blockPacer, slowStepsAreMadeUpOnlyWithinTheSlack)
{
    fakeTime time;
    blockPacer pacer = time.pacer();
    pacer.pace(100 * ms, false); // waits 100
    time.processMillis += 60;     // a slow decoder call
    pacer.pace(200 * ms, false); // 40 of the next 100 are left
    time.processMillis += 160;    // slower than the block: it is made up by not waiting
    pacer.pace(300 * ms, false);
    pacer.pace(400 * ms, false); // back in step
    time.processMillis += 5000;   // far behind: start afresh, no hurry
    pacer.pace(500 * ms, false);
    EXPECT_EQ(time.waits, (std::vector<long>{100, 40, 40, 100}));
}

TEST(blockPacer, nothingHandedOnMeansNoWait)
{
    fakeTime time;
    blockPacer pacer = time.pacer();
    pacer.pace(0, false);
    pacer.pace(0, false);
    EXPECT_TRUE(time.waits.empty());
}

} // namespace
