/*
 * Checks the event class alone and between threads: manual-reset events stay signalled until
 * reset, while auto-reset events lose the signal to the first wait that succeeds. The tests that
 * depend on the mode run from one table for both modes; the others fix a mode themselves. Elapsed
 * time is measured with testClock, and upper bounds are wide so that a slow machine does not fail
 * them.
 */
#include "base/threads/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/base/threads/testClock.h"

namespace {

struct resetModeCase {
    const char* name;
    bool manualReset;
    // Expected results of the first and second waitFor(0) after two sets: manual gives true, true;
    // automatic gives true, false because the first wait used up the signal.
    bool firstWait;
    bool secondWait;
};

class EventResetMode : public ::testing::TestWithParam<resetModeCase> {};

// two sets before the waits count as one for an auto-reset event
TEST_P(EventResetMode, TwoSetsThenTwoTests) {
    const resetModeCase& c = GetParam();
    event e(c.manualReset);
    EXPECT_FALSE(e.waitFor(0)) << "a new event is not signalled";
    EXPECT_TRUE(SetEvent(e));
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(c.firstWait, e.waitFor(0));
    EXPECT_EQ(c.secondWait, e.waitFor(0));
    // By now the auto-reset signal is gone and the manual one still stands, so this wait must
    // repeat the second result.
    EXPECT_EQ(c.secondWait, e.waitTimeout(0));
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_FALSE(e.waitFor(0));
}

TEST_P(EventResetMode, WaitForeverOnSetEventReturnsAndFollowsMode) {
    const resetModeCase& c = GetParam();
    event e(c.manualReset);
    e.set();
    e.waitForever();
    EXPECT_EQ(c.manualReset, e.waitFor(0));
    e.set();
    EXPECT_TRUE(e.waitFor(Win32SyncObject::infinite));
    EXPECT_EQ(c.manualReset, e.waitFor(0));
}

INSTANTIATE_TEST_SUITE_P(Modes, EventResetMode,
                         ::testing::Values(resetModeCase{"manual", true, true, true},
                                           resetModeCase{"automatic", false, true, false}),
                         [](const ::testing::TestParamInfo<resetModeCase>& i) { return std::string(i.param.name); });

TEST(Event, TimedWaitRunsOutOnlyAfterItsTime) {
    event e(false);
    testClock clock;
    EXPECT_FALSE(e.waitFor(150));
    EXPECT_GE(clock.elapsedMs(), 150);
    EXPECT_LT(clock.elapsedMs(), 10000);
}

TEST(Event, SetFromAnotherThreadEndsTimedWait) {
    event e(false);
    event started(true);
    std::thread setter([&] {
        started.waitForever();
        // The set may land before or during the timed wait; the test holds either way because the
        // signal is kept until a wait takes it.
        e.set();
    });
    started.set();
    testClock clock;
    EXPECT_TRUE(e.waitFor(60000));
    EXPECT_LT(clock.elapsedMs(), 30000);
    setter.join();
    EXPECT_FALSE(e.waitFor(0)) << "the wait consumed the signal";
}

// every set wakes all waiters, but an auto-reset event lets exactly one of them through
TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    event e(false);
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            e.waitForever();
            ++through;
        });
    for (int released = 1; released <= 3; ++released) {
        e.set();
        testClock clock;
        while (through.load() < released && clock.elapsedMs() < 20000) std::this_thread::yield();
        ASSERT_EQ(released, through.load());
        // Gives a wrongly released second waiter time to raise the counter; without the pause the
        // check could pass too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(released, through.load()) << "one set let more than one waiter through";
    }
    for (auto& t : waiters) t.join();
    EXPECT_FALSE(e.waitFor(0));
}

TEST(Event, ManualResetReleasesEveryWaiter) {
    event e(true);
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (e.waitFor(60000)) ++through;
        });
    // May run before some waiters have begun to wait; they still get through because nothing
    // resets the event.
    e.set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(3, through.load());
    EXPECT_TRUE(e.waitFor(0));
}

} // namespace
