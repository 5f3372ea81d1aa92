/*
 * Checks the stoppable sleeps and the scaled clock by measuring real elapsed time. A stop is a
 * process-wide flag: tests set it beforehand, or from a second thread while the main thread
 * sleeps, and then check that the sleep was cut short. The time multiplier is process-wide too, so
 * the fixture restores both after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/util/clock.h"
#include "base/util/stopFlag.h"

namespace {

// The steady clock is used because a change of the system time during a test would distort a
// wall-clock difference.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each test resets the process-wide state it touches.
class UtilStopFlagTest : public ::testing::Test {
protected:
    void TearDown() override {
        setStopRequested(false);
        setTimeMultiplier(1);
    }
};

TEST_F(UtilStopFlagTest, SleepSecondsReturnsAtOnceWhenStoppedOrNothingToDo) {
    struct sleepCase {
        int seconds;
        bool stopped;
    };
    const sleepCase cases[] = {{5, true}, {0, false}, {-3, false}, {100, true}};
    for (const auto& c : cases) {
        setStopRequested(c.stopped);
        EXPECT_EQ(stopRequested(), c.stopped);
        EXPECT_EQ(gStopRequested.load(), c.stopped);
        const auto start = std::chrono::steady_clock::now();
        sleepSeconds(c.seconds);
        // The limit lies below one second so that even a single one-second sleep would fail the
        // row.
        EXPECT_LT(secondsSince(start), 0.9) << c.seconds;
    }
}

TEST_F(UtilStopFlagTest, StopEndsALongSleepWithinAStep) {
    setStopRequested(false);
    const auto start = std::chrono::steady_clock::now();
    // The stop comes 300 ms into a 30 second sleep: at least 0.3 s shows the sleep did not end
    // before it, and less than 20 s shows it did not run its full length.
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        setStopRequested(true);
    });
    sleepSeconds(30);
    const double elapsed = secondsSince(start);
    stopper.join();
    EXPECT_GE(elapsed, 0.3);
    EXPECT_LT(elapsed, 20.0);
}

TEST_F(UtilStopFlagTest, WaitForStopSleepsUntilTheStopOrItsTime) {
    setStopRequested(false);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitForStop(100));
    EXPECT_GE(secondsSince(start), 0.1);
    // A limit of -1 must not count as time already run out, and 600000 ms is ten minutes, so in
    // both rounds only the stop can end the wait in time.
    for (const int limit : {-1, 600000}) {
        setStopRequested(false);
        start = std::chrono::steady_clock::now();
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            setStopRequested(true);
        });
        EXPECT_TRUE(waitForStop(limit));
        stopper.join();
        EXPECT_LT(secondsSince(start), 20.0) << limit;
    }
    EXPECT_TRUE(waitForStop(0)) << "a stop already requested ends it at once";
    setStopRequested(false);
}

TEST_F(UtilStopFlagTest, SleepForWaitsAtLeastTheTimeGiven) {
    struct waitCase {
        int seconds;
        int microseconds;
        double atLeast;
    };
    // a microsecond part of a second or more is carried into the seconds
    const waitCase cases[] = {{0, 150000, 0.15}, {0, 1100000, 1.1}, {0, 0, 0.0}};
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sleepFor(c.seconds, c.microseconds), 0);
        EXPECT_GE(secondsSince(start), c.atLeast);
    }
}

TEST_F(UtilStopFlagTest, TimeMultiplierClampsAndScales) {
    struct multiplierCase {
        std::int64_t value;
        bool accepted;
        std::int64_t stored;
    };
    // A refused value stores 1 instead of keeping the old one: the row with 0 follows the one that
    // stored 60 and still expects 1.
    const multiplierCase cases[] = {{1, true, 1}, {60, true, 60}, {0, false, 1}, {-5, false, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(setTimeMultiplier(c.value), c.accepted) << c.value;
        EXPECT_EQ(gTimeMultiplier.load(), c.stored) << c.value;
    }

    setTimeMultiplier(1);
    // The reading is bracketed by two wall-clock readings, with 1 ms of slack on each side for
    // rounding.
    const double before = wallClockSeconds();
    const std::uint64_t plain = timeMillis();
    const double after = wallClockSeconds();
    EXPECT_GE(static_cast<double>(plain), before * 1000.0 - 1.0);
    EXPECT_LE(static_cast<double>(plain), after * 1000.0 + 1.0);

    setTimeMultiplier(1000);
    const std::uint64_t scaled = timeMillis();
    EXPECT_GE(scaled / 1000, plain);
    // Dividing by the multiplier gives back plain milliseconds; the margin lets up to a minute
    // pass between the two readings.
    EXPECT_LT(scaled / 1000, plain + 60000);
}

} // namespace
