/*
 * Drives the login throttle with made-up time points instead of the real clock, so minutes pass
 * without sleeping. Each answerDelay call reports one attempt from an address, right or wrong, and
 * returns how long its answer has to wait. The throttle remembers earlier calls, so the order
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/net/guard/loginThrottle.h"

namespace {

using clock_t_ = loginThrottle::clock;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

long long ms(clock_t_::duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); }

} // namespace

TEST(LoginThrottle, FiveFailuresAreFreeThenEachAnswerWaitsTwiceAsLongUpToThirtySeconds) {
    loginThrottle throttle;
    const auto start = clock_t_::time_point{} + minutes(100);
    std::vector<long long> delays;
    for (int i = 0; i < 12; ++i)
        delays.push_back(ms(throttle.answerDelay("127.0.0.2", false, start + milliseconds(10 * i))));
    // The sixth failure is the first to wait. After 16000 doubling would give 32000, which the cap
    // cuts to 30000.
    const std::vector<long long> expected{0, 0, 0, 0, 0, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
    EXPECT_EQ(delays, expected);
}

TEST(LoginThrottle, AThrottledAddressWaitsEvenForTheRightPasswordThenIsForgiven) {
    loginThrottle throttle;
    const auto t = clock_t_::time_point{} + minutes(100);
    for (int i = 0; i < 6; ++i)
        throttle.answerDelay("a", false, t);
    // the right password does not answer at once, or guessing would be fast again
    EXPECT_EQ(ms(throttle.answerDelay("a", true, t)), 2000);
    // The success wiped the six failures, so this one counts as a first. Had they been kept, it
    // would be the seventh and wait 2000.
    EXPECT_EQ(ms(throttle.answerDelay("a", false, t)), 0);
}

TEST(LoginThrottle, OtherAddressesAreNotSlowedByOneThatGuesses) {
    loginThrottle throttle;
    const auto t = clock_t_::time_point{} + minutes(100);
    for (int i = 0; i < 10; ++i)
        throttle.answerDelay("127.0.0.2", false, t);
    EXPECT_EQ(ms(throttle.answerDelay("127.0.0.1", false, t)), 0);
    EXPECT_EQ(ms(throttle.answerDelay("127.0.0.1", true, t)), 0);
}

TEST(LoginThrottle, FailuresSpreadBeyondTheWindowNeverThrottle) {
    loginThrottle throttle;
    auto t = clock_t_::time_point{} + minutes(100);
    // The sixth failure comes 100 s after the first and would have to wait if the first still
    // counted.
    for (int i = 0; i < 20; ++i, t += seconds(20))
        EXPECT_EQ(ms(throttle.answerDelay("a", false, t)), 0) << i;
}

TEST(LoginThrottle, TenQuietMinutesForgetAThrottledAddress) {
    loginThrottle throttle;
    const auto t = clock_t_::time_point{} + minutes(100);
    for (int i = 0; i < 8; ++i)
        throttle.answerDelay("a", false, t);
    // This failure itself breaks the quiet, so the next call is at minute 20, 11 minutes after it.
    EXPECT_GT(ms(throttle.answerDelay("a", false, t + minutes(9))), 0);
    EXPECT_EQ(ms(throttle.answerDelay("a", false, t + minutes(20))), 0);
}

TEST(LoginThrottle, AFloodOfAddressesKeepsTheTableBounded) {
    loginThrottle::limits bounds;
    bounds.maxAddresses = 8;
    loginThrottle throttle(bounds);
    const auto t = clock_t_::time_point{} + minutes(100);
    for (int i = 0; i < 6; ++i)
        throttle.answerDelay("guesser", false, t);
    // Each address comes one millisecond after the last, so the guesser stays the longest quiet.
    // With 8 places, it and other0 to other6 fill the table, and other7 is the first to need a
    // place.
    for (int i = 0; i < 1000; ++i)
        throttle.answerDelay("other" + std::to_string(i), false, t + milliseconds(i + 1));
    // the guesser was the quietest and gave way: bounded, at the price of forgetting it
    EXPECT_EQ(throttle.recentFailures("guesser", t), 0u);
    // other999 failed at exactly t + 1 s, the moment asked about here.
    EXPECT_EQ(throttle.recentFailures("other999", t + seconds(1)), 1u);
}
