/*
 * Pins down the waits and the give-up limit of failureBackoff. Each call reports one failure or
 * empty answer and returns the wait before the next try, so the tests need no clock and never
 * sleep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "audio/decodethread/failureBackoff.h"

namespace {

using std::chrono::milliseconds;

TEST(failureBackoff, tenFailuresAtOnceThenOneSecondDoublingToThirty)
{
    failureBackoff retries;
    // Nine failures cost no wait; the tenth brings the first second. Doubling 16000 would give
    // 32000, which the cap cuts to 30000.
    const std::vector<long> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(retries.failed().count(), expected[i]) << "after failure " << i + 1;
    // A long run must stay at the cap, without the doubling overflowing.
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(retries.failed(), milliseconds(30000));
}

TEST(failureBackoff, theLimitCountsFailuresButNotEmptyAnswers)
{
    const struct {
        const char* what;
        int failures;
        int emptyAnswers;
        bool over;
    } table[] = {
        {"99 failures", 99, 0, false},
        {"100 failures", 100, 0, true},
        {"99 failures among 500 empty answers", 99, 500, false},
        {"100 failures among 500 empty answers", 100, 500, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        failureBackoff retries;
        milliseconds last{0};
        // Mixes the failures in among the empty answers, which shows that an empty answer does not
        // set the failure count back.
        for (int i = 0; i < row.emptyAnswers; ++i) {
            last = retries.nothingToPlay();
            if (i < row.failures)
                last = retries.failed();
        }
        for (int i = row.emptyAnswers; i < row.failures; ++i)
            last = retries.failed();
        EXPECT_EQ(retries.overLimit(), row.over);
        // empty answers are spaced out like failures
        EXPECT_EQ(last, milliseconds(30000));
    }
}

TEST(failureBackoff, aResetStartsTheRunAfresh)
{
    // Waits start at the third failure with 10 ms, then 20; the next doubling, 40, is capped at
    // 25.
    failureBackoff retries({3, milliseconds(10), milliseconds(25)});
    for (int i = 0; i < 150; ++i)
        retries.failed();
    EXPECT_TRUE(retries.overLimit());
    retries.reset();
    EXPECT_FALSE(retries.overLimit());
    EXPECT_EQ(retries.failed(), milliseconds(0));
    EXPECT_EQ(retries.failed(), milliseconds(0));
    EXPECT_EQ(retries.failed(), milliseconds(10));
    EXPECT_EQ(retries.failed(), milliseconds(20));
    EXPECT_EQ(retries.failed(), milliseconds(25));
}

} // namespace
