/*
 * Checks that the byte ring returns bytes in the order they were written, and that a write or read
 * that doesn't fit throws as a whole instead of moving a part. One test steps through exact fill
 * levels, one compares random traffic with a std::deque, and one follows the ring through resize
 * and release. The full capacity is usable: size and free space add up to it.
 */
#include "base/buffers/circularBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/failureText.h"

using testSupport::failureText;

namespace {

TEST(CircularBuffer, OverrunAndUnderrunChangeNothing) {
    circularBuffer<nullLock> ring(12);
    // Each vector has its own byte values, so the final read shows that none of the 9s from the
    // refused write got in.
    const std::vector<uint8_t> three{1, 2, 3}, ten(10, 9), nine(9, 8);
    ring.writeTHROW(three.data(), 3);
    EXPECT_EQ(9u, ring.freeSpace());

    EXPECT_EQ("writeTHROW buffer overrun", failureText([&] { ring.writeTHROW(ten.data(), 10); }));
    EXPECT_EQ(3u, ring.size());
    uint8_t out[16] = {};
    EXPECT_EQ("readTHROW buffer underrun", failureText([&] { ring.readTHROW(out, 4); }));
    EXPECT_EQ(3u, ring.size());
    EXPECT_EQ(0, out[0]) << "a failed read copies nothing";

    // 3 + 9 is exactly the capacity of 12, which must still be accepted.
    ring.writeTHROW(nine.data(), 9);
    EXPECT_TRUE(ring.isFull());
    EXPECT_EQ(0u, ring.freeSpace());
    ring.readTHROW(out, 12);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 8, 8, 8, 8, 8, 8, 8, 8, 8}), std::vector<uint8_t>(out, out + 12));
    EXPECT_EQ(0u, ring.size());
}

// random writes and reads against a plain queue, over capacities that are not powers of two
TEST(CircularBuffer, MatchesAQueueAcrossManyWraps) {
    for (uint64_t capacity : {1u, 7u, 13u, 64u}) {
        circularBuffer<> ring(capacity);
        std::deque<uint8_t> model;
        std::mt19937 random(static_cast<unsigned>(capacity));
        // Lengths run from 0 to two more than the capacity, so empty transfers and refused ones
        // both occur.
        std::uniform_int_distribution<uint64_t> length(0, capacity + 2);
        uint8_t next = 0;
        for (int step = 0; step < 4000; ++step) {
            const uint64_t n = length(random);
            // One spare byte keeps data() usable when n is 0.
            std::vector<uint8_t> bytes(n + 1);
            if (random() & 1) {
                for (auto& b : bytes) b = next++;
                // The subtraction can't go below zero, since the model only grows by writes that
                // fit.
                const bool fits = n <= capacity - model.size();
                if (fits) {
                    ring.writeTHROW(bytes.data(), n);
                    model.insert(model.end(), bytes.begin(), bytes.begin() + static_cast<long>(n));
                } else {
                    // A refused write leaves the model alone, so the size checks below and later
                    // reads would show any byte that was stored.
                    EXPECT_THROW(ring.writeTHROW(bytes.data(), n), std::runtime_error);
                }
            } else if (n <= model.size()) {
                ring.readTHROW(bytes.data(), n);
                for (uint64_t i = 0; i < n; ++i) {
                    ASSERT_EQ(model.front(), bytes[i]) << "capacity " << capacity << " step " << step;
                    model.pop_front();
                }
            } else {
                EXPECT_THROW(ring.readTHROW(bytes.data(), n), std::runtime_error);
            }
            ASSERT_EQ(model.size(), ring.size());
            ASSERT_EQ(capacity - model.size(), ring.freeSpace());
            ASSERT_EQ(model.size() == capacity, ring.isFull());
        }
    }
}

TEST(CircularBuffer, ResizeAndReleaseDropContentAndPositions) {
    circularBuffer<> ring(5);
    const uint8_t bytes[] = {1, 2, 3, 4};
    uint8_t out[8] = {};
    ring.writeTHROW(bytes, 4);
    ring.readTHROW(out, 3);   // positions now off the start

    // One unread byte is left here, and it must be gone after the resize.
    ring.resize(6);
    EXPECT_EQ(0u, ring.size());
    EXPECT_EQ(6u, ring.freeSpace());
    ring.writeTHROW(bytes, 4);
    ring.readTHROW(out, 4);
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(4, out[3]);

    ring.writeTHROW(bytes, 2);
    ring.release();
    EXPECT_EQ(0u, ring.size());
    EXPECT_EQ(0u, ring.freeSpace());
    // without storage nothing fits, and nothing is written to freed memory
    EXPECT_THROW(ring.writeTHROW(bytes, 1), std::runtime_error);
    // An empty released ring refuses reads as well as writes.
    EXPECT_THROW(ring.readTHROW(out, 1), std::runtime_error);

    // Resizing gives a released ring storage again.
    ring.resize(3);
    ring.writeTHROW(bytes, 3);
    EXPECT_TRUE(ring.isFull());
    ring.readTHROW(out, 3);
    EXPECT_EQ(3, out[2]);
}

} // namespace
