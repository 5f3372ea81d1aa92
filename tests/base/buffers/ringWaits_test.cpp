// Either side of a ring sleeps until the other moves, and a stop ends every wait.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/buffers/lockedRingBuffer.h"
#include "base/util/stopFlag.h"

namespace {

long long millisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(RingWaits, AWriteWakesTheReaderAndAReadWakesTheWriter) {
    lockedRingBuffer ring(16);
    std::thread writer([&] {
        usleep(50000);
        ring.write("abcd", 4);
    });
    // The minute is only an upper limit that keeps a missed wake-up from hanging the test; the
    // write comes after about 50 ms.
    EXPECT_TRUE(ring.waitForFill(4, 60000));
    writer.join();

    char bytes[16] = {};
    // The four bytes written above were never read, so 4 + 12 fill the 16.
    ring.write(bytes, 12); // full
    std::thread reader([&] {
        usleep(50000);
        ring.read(bytes, 8);
    });
    EXPECT_TRUE(ring.waitForSpace(8, 60000));
    reader.join();
    EXPECT_EQ(8u, ring.space());
}

TEST(RingWaits, AWaitEndsAtItsTimeOutOrAtAStop) {
    lockedRingBuffer ring(16);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ring.waitForFill(1, 100));
    EXPECT_GE(millisSince(start), 100);
    EXPECT_TRUE(ring.waitForSpace(16, 0));
    // 17 bytes can never be free in a ring of 16, while the empty ring has 16 at once, even with
    // no time to wait.
    EXPECT_FALSE(ring.waitForSpace(17, 0));

    std::thread stopper([] {
        usleep(50000);
        setStopRequested(true);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ring.waitForFill(1, -1)) << "the stop must end a wait without limit";
    stopper.join();
    EXPECT_LT(millisSince(start), 30000);
    // The flag outlives this test; left set, it would end later waits in the same process.
    setStopRequested(false);
}

} // namespace
