/*
 * Checks a counter of admissions per address. tryAdmit takes a slot if the address is below the
 * limit, release gives one back, and count shows how many are held. Addresses do not affect each
 * other, and the count must hold when threads compete.
 */
#include <gtest/gtest.h>

#include <thread>
#include <atomic>
#include <vector>

#include "base/net/guard/addressLimit.h"

TEST(AddressLimit, OneAddressHoldsAtMostItsLimitWhileOthersAreAdmitted) {
    addressLimit limit(2);
    EXPECT_TRUE(limit.tryAdmit("127.0.0.2"));
    EXPECT_TRUE(limit.tryAdmit("127.0.0.2"));
    EXPECT_FALSE(limit.tryAdmit("127.0.0.2"));
    EXPECT_TRUE(limit.tryAdmit("127.0.0.1"));
    EXPECT_EQ(limit.count("127.0.0.2"), 2u);

    limit.release("127.0.0.2");
    EXPECT_TRUE(limit.tryAdmit("127.0.0.2"));
    EXPECT_FALSE(limit.tryAdmit("127.0.0.2"));
}

TEST(AddressLimit, ReleasingMoreThanWasAdmittedNeverFreesAnotherSlot) {
    addressLimit limit(1);
    ASSERT_TRUE(limit.tryAdmit("a"));
    limit.release("a");
    // The count stays at 0 instead of wrapping or going negative, so the limit of one still holds
    // afterwards.
    limit.release("a");  // a stray second release
    EXPECT_EQ(limit.count("a"), 0u);
    EXPECT_TRUE(limit.tryAdmit("a"));
    EXPECT_FALSE(limit.tryAdmit("a"));
}

TEST(AddressLimit, ZeroAdmitsNobodyAndKeepsNoEntry) {
    addressLimit limit(0);
    EXPECT_FALSE(limit.tryAdmit("a"));
    EXPECT_EQ(limit.count("a"), 0u);
}

// Sixteen threads compete for four slots and none releases, so exactly four must succeed. A check
// made apart from its increment could let more through.
TEST(AddressLimit, ConcurrentAdmitsNeverPassTheLimit) {
    addressLimit limit(4);
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            if (limit.tryAdmit("x"))
                ++admitted;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(admitted.load(), 4);
}
