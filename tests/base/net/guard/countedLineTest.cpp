#include <gtest/gtest.h>

#include <vector>

#include "base/net/guard/countedLine.h"

namespace {
using clk = countedLine::clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
} // namespace

TEST(CountedLine, TheFirstEventIsLoggedThenOneLineAMinuteCountsTheRest) {
    countedLine lines;
    const auto t = clk::time_point{} + seconds(1000);
    std::uint64_t count = 0;
    ASSERT_TRUE(lines.note("127.0.0.2", t, count));
    EXPECT_EQ(count, 1u);
    int logged = 0;
    for (int i = 1; i <= 5000; ++i)
        if (lines.note("127.0.0.2", t + milliseconds(10 * i), count))
            ++logged;
    // 50 s of events: nothing more yet
    EXPECT_EQ(logged, 0);
    ASSERT_TRUE(lines.note("127.0.0.2", t + seconds(61), count));
    EXPECT_EQ(count, 5001u);
}

TEST(CountedLine, KeysAreCountedApart) {
    countedLine lines(seconds(60));
    const auto t = clk::time_point{} + seconds(1000);
    std::uint64_t count = 0;
    EXPECT_TRUE(lines.note("a", t, count));
    EXPECT_TRUE(lines.note("b", t, count));
    EXPECT_FALSE(lines.note("a", t, count));
}

TEST(CountedLine, ManyKeysStayBoundedAndShareOneLineWhileNoneCanGiveWay) {
    countedLine lines(seconds(60), 4);
    const auto t = clk::time_point{} + seconds(1000);
    std::uint64_t count = 0;
    int logged = 0;
    for (int i = 0; i < 100; ++i)
        if (lines.note("k" + std::to_string(i), t + milliseconds(i), count)) ++logged;
    // four keys of their own, one line for the 96 that found no place
    EXPECT_EQ(logged, 5);
    // a tracked key keeps its count meanwhile
    EXPECT_FALSE(lines.note("k0", t + seconds(30), count));
    ASSERT_TRUE(lines.note("k0", t + seconds(61), count));
    EXPECT_EQ(count, 2u);
    // once an interval is over the stalest key gives way: a new key has its own line again
    for (int i = 100; i < 103; ++i) {
        ASSERT_TRUE(lines.note("k" + std::to_string(i), t + seconds(61), count)) << i;
        EXPECT_EQ(count, 1u);
    }
    // full of fresh keys again: the untracked line counts every event it stood for since its last
    ASSERT_TRUE(lines.note("k200", t + seconds(62), count));
    EXPECT_EQ(count, 96u);
    EXPECT_FALSE(lines.note("k201", t + seconds(63), count));
}
