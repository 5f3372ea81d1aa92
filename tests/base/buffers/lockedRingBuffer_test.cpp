/*
 * Checks a byte ring whose write() and read() move as much as fits and return the count, unlike a
 * transfer that succeeds or fails as a whole. Tables of steps run it on one thread, many with
 * counters placed just before their 32-bit wrap. The remaining tests cover size limits, clear, the
 * stored rate, waits that must sleep through small moves, and a producer and a consumer thread
 * sharing one ring. Both threaded tests read their results only after joining.
 */
#include "base/buffers/lockedRingBuffer.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/buffers/bitrateRingBuffer.h"
#include "base/threads/thread.h"

namespace {

// n bytes rising by one from first and wrapping after 255.
std::vector<uint8_t> counting(uint8_t first, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// A ring whose counters start where a test wants them, e.g. just before they wrap.
class presetRing : public lockedRingBuffer {
public:
    // Equal counters mean an empty ring whatever their value. They are set here, before another
    // thread can use the ring.
    presetRing(uint32_t size, uint32_t counters) : lockedRingBuffer(size) {
        m_writeCount = counters;
        m_readCount = counters;
    }
};

// One call on the ring, with what it must return and leave behind.
struct ringStep {
    bool isWrite;
    uint32_t n;
    uint32_t expectedCount;   // what write or read returns
    uint32_t expectedFill;    // afterwards
};

// A named run of steps on a ring of the given size, with both counters starting at startCounters.
struct ringCase {
    const char* name;
    uint32_t size;
    uint32_t startCounters;
    std::vector<ringStep> steps;
};

class RingSequences : public ::testing::TestWithParam<ringCase> {};

// Every byte read must be the next byte written: writes carry a running pattern, reads check it.
TEST_P(RingSequences, CountsFillAndOrder) {
    const ringCase& c = GetParam();
    presetRing ring(c.size, c.startCounters);
    uint8_t nextWritten = 0, nextRead = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const ringStep& s = c.steps[i];
        if (s.isWrite) {
            const std::vector<uint8_t> data = counting(nextWritten, s.n);
            ASSERT_EQ(s.expectedCount, ring.write(data.data(), s.n)) << "step " << i;
            // Moves on only by what was stored, so the refused bytes come up again in the next
            // write.
            nextWritten = static_cast<uint8_t>(nextWritten + s.expectedCount);
        } else {
            // One byte more than asked for, filled with 0xEE, so a read that copies too much is
            // seen even when it returns the full n.
            std::vector<uint8_t> out(s.n + 1, 0xEE);
            ASSERT_EQ(s.expectedCount, ring.read(out.data(), s.n)) << "step " << i;
            EXPECT_EQ(counting(nextRead, s.expectedCount), std::vector<uint8_t>(out.begin(), out.begin() + s.expectedCount))
                << "step " << i;
            EXPECT_EQ(0xEE, out[s.expectedCount]) << "read wrote past its count, step " << i;
            nextRead = static_cast<uint8_t>(nextRead + s.expectedCount);
        }
        EXPECT_EQ(s.expectedFill, ring.fill()) << "step " << i;
        EXPECT_EQ(c.size - s.expectedFill, ring.space()) << "step " << i;
    }
}

const uint32_t kNearWrap = 0xFFFFFFFFu - 4;   // five bytes before the counters wrap

// In CountersWrapWhileHoldingData the write counter goes from 0xFFFFFFFB to 0xFFFFFFFE and then to
// 2. After reading 2 the read counter is 0xFFFFFFFD, and 2 - 0xFFFFFFFD in 32 bits is 5, the
// expected fill. In CountersWrapExactlyAtZero the ring is full while its write counter is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingSequences,
    ::testing::Values(
        ringCase{"FullRingTakesWhatFits", 8, 0, {{true, 6, 6, 6}, {true, 5, 2, 8}, {true, 1, 0, 8}, {false, 10, 8, 0}, {false, 1, 0, 0}}},
        // three bytes before the end of the array: three at the end, the rest at the start
        ringCase{"WriteSplitsAtArrayEnd", 8, 0, {{true, 5, 5, 5}, {false, 5, 5, 0}, {true, 7, 7, 7}, {false, 2, 2, 5}, {false, 5, 5, 0}}},
        ringCase{"CountersWrapWhileHoldingData", 8, kNearWrap, {{true, 3, 3, 3}, {true, 4, 4, 7}, {false, 2, 2, 5}, {true, 9, 3, 8}, {false, 8, 8, 0}}},
        ringCase{"CountersWrapExactlyAtZero", 16, 0xFFFFFFF0u, {{true, 16, 16, 16}, {false, 16, 16, 0}, {true, 16, 16, 16}, {false, 3, 3, 13}, {false, 20, 13, 0}}},
        ringCase{"OneByteRing", 1, kNearWrap, {{true, 4, 1, 1}, {true, 1, 0, 1}, {false, 4, 1, 0}, {true, 1, 1, 1}, {false, 1, 1, 0}, {true, 1, 1, 1}, {false, 1, 1, 0}, {true, 3, 1, 1}, {false, 1, 1, 0}, {true, 1, 1, 1}, {false, 1, 1, 0}}}),
    [](const ::testing::TestParamInfo<ringCase>& i) { return std::string(i.param.name); });

// A power of two divides the 2^32 values of the counters, so positions in the array run on evenly
// across the wrap. Zero is refused as well.
TEST(LockedRingBuffer, SizeMustBeAPowerOfTwo) {
    for (uint32_t bad : {0u, 3u, 6u, 1000u, (1u << 20) + 1, 0xFFFFFFFFu})
        EXPECT_THROW(lockedRingBuffer ring(bad), std::runtime_error) << bad;
    for (uint32_t good : {1u, 2u, 8u, 256u * 1024u, 1u << 20}) {
        lockedRingBuffer ring(good);
        EXPECT_EQ(good, ring.size());
        EXPECT_EQ(good, ring.space());
        EXPECT_EQ(0u, ring.fill());
    }
}

TEST(LockedRingBuffer, ClearEmptiesTheRing) {
    // Seven bytes take the write counter past zero to 2 while the read counter is still at
    // 0xFFFFFFFB, so clear() meets counters on both sides of the wrap.
    presetRing ring(8, kNearWrap);
    const std::vector<uint8_t> data = counting(1, 7);
    ASSERT_EQ(7u, ring.write(data.data(), 7));
    ring.clear();
    EXPECT_EQ(0u, ring.fill());
    EXPECT_EQ(8u, ring.space());
    uint8_t out[8];
    EXPECT_EQ(0u, ring.read(out, 8));
    ASSERT_EQ(8u, ring.write(data.data(), 7) + ring.write(data.data(), 1));
    EXPECT_EQ(8u, ring.read(out, 8));
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(7, out[6]);
    EXPECT_EQ(1, out[7]);
}

TEST(LockedRingBuffer, RateIsUnknownUntilSet) {
    lockedRingBuffer ring(16);
    EXPECT_EQ(-1.0, ring.rate());
    ring.setRate(128000.0);
    EXPECT_EQ(128000.0, ring.rate());

    // The bitrate and the rate are one value: what setBitrate() stores also comes back from
    // rate().
    bitrateRingBuffer encoded(256 * 1024);
    EXPECT_EQ(-1.0, encoded.bitrate());
    encoded.setBitrate(96000.5);
    EXPECT_EQ(96000.5, encoded.bitrate());
    EXPECT_EQ(96000.5, encoded.rate());
}

// The byte at stream position i; not periodic in 256 so that a reordering by whole chunks shows.
uint8_t patternAt(uint64_t i) { return static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16) ^ (i >> 24)); }

// 3 MiB, which goes round a 32-byte ring 98304 times.
const uint64_t kStreamBytes = 3u << 20;

// Writes the pattern stream in random pieces and then sets done.
class producer {
public:
    producer(lockedRingBuffer& ring, std::atomic<bool>& done) : m_ring(ring), m_done(done) {}
    int operator()() {
        std::mt19937 random(12345);
        // Pieces of up to 45 bytes exceed the 32-byte ring of the test below, so partial writes
        // are certain to occur, and they still fit the 64-byte buffer.
        std::uniform_int_distribution<uint32_t> chunk(1, 45);
        uint8_t buffer[64];
        uint64_t position = 0;
        while (position < kStreamBytes) {
            // The last piece is cut so that the stream ends exactly at kStreamBytes.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk(random), kStreamBytes - position));
            for (uint32_t i = 0; i < n; ++i) buffer[i] = patternAt(position + i);
            const uint32_t stored = m_ring.write(buffer, n);
            position += stored;   // what did not fit is offered again
            if (stored == 0) sched_yield();
        }
        m_done = true;
        return 0;
    }

private:
    lockedRingBuffer& m_ring;
    std::atomic<bool>& m_done;
};

// Reads in random pieces and compares each byte with the pattern at its stream position, until the
// producer is done and the ring is empty.
class consumer {
public:
    consumer(lockedRingBuffer& ring, std::atomic<bool>& producerDone) : m_ring(ring), m_producerDone(producerDone) {}
    int operator()() {
        std::mt19937 random(54321);
        std::uniform_int_distribution<uint32_t> chunk(1, 50);
        uint8_t buffer[64];
        for (;;) {
            const uint32_t got = m_ring.read(buffer, chunk(random));
            for (uint32_t i = 0; i < got; ++i) {
                // Only the first wrong position is kept; UINT64_MAX stands for none.
                if (buffer[i] != patternAt(received + i) && firstMismatch == UINT64_MAX) firstMismatch = received + i;
            }
            received += got;
            // An empty read alone doesn't end the stream, as the producer may just be slow. The
            // flag is tested before the fill: the other way round, a last write could slip in
            // between the two and be lost.
            if (got == 0) {
                // the producer's last write happened before done was set
                if (m_producerDone && m_ring.fill() == 0) break;
                sched_yield();
            }
        }
        return 0;
    }
    uint64_t received = 0;
    uint64_t firstMismatch = UINT64_MAX;

private:
    lockedRingBuffer& m_ring;
    std::atomic<bool>& m_producerDone;
};

// Counts the calling thread's switches, voluntary and forced, so the waiter has to call it itself.
long threadContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

TEST(LockedRingBuffer, AWaitSleepsUntilWhatItAskedForIsThere) {
    // the other side moves a few bytes at a time: a waiter that wants more is not woken by each move
    struct waitCase {
        const char* what;
        bool forSpace;
    };
    const waitCase cases[] = {{"a wait for data", false}, {"a wait for space", true}};
    for (const auto& c : cases) {
        lockedRingBuffer ring(1024);
        std::vector<uint8_t> bytes(1024, 7);
        // A full ring has no space, so the wait for space starts from zero just as the wait for
        // data does.
        if (c.forSpace) ring.write(bytes.data(), 1024);
        std::atomic<bool> waiting{false};
        long switches = 0;
        bool reached = false;
        std::thread waiter([&] {
            const long before = threadContextSwitches();
            waiting = true;
            reached = c.forSpace ? ring.waitForSpace(900, 10000) : ring.waitForFill(900, 10000);
            switches = threadContextSwitches() - before;
        });
        while (!waiting) std::this_thread::yield();
        // 100 moves of 9 bytes make exactly the 900 asked for, so the condition holds only after
        // the last move.
        for (int i = 0; i < 100; ++i) {
            // a pause after each move, so a waiter that every move woke would have slept again
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (c.forSpace)
                ring.read(bytes.data(), 9);
            else
                ring.write(bytes.data(), 9);
        }
        // The join also makes it sound to read switches and reached, which are not atomic.
        waiter.join();
        EXPECT_TRUE(reached) << c.what;
        // A waiter woken by every move would switch about 100 times; 10 leaves room for switches
        // forced by the scheduler.
        EXPECT_LE(switches, 10) << c.what << ": context switches of the waiter over 100 moves";
    }
}

TEST(LockedRingBuffer, ProducerAndConsumerThreadsMoveEveryByteInOrder) {
    // the counters start near the wrap so that the stream crosses it
    presetRing ring(32, 0xFFFFFFFFu - 1000);
    // The counters pass zero after 1001 bytes, early in the stream.
    std::atomic<bool> done{false};
    Tthread<producer> writer(ring, done);
    Tthread<consumer> reader(ring, done);
    // The reader starts first and so has to cope with a ring that is still empty.
    reader.start();
    writer.start();
    writer.join();
    reader.join();
    // The total shows bytes lost or read twice, and the mismatch position shows bytes out of
    // order.
    EXPECT_EQ(kStreamBytes, reader.received);
    EXPECT_EQ(UINT64_MAX, reader.firstMismatch) << "first wrong byte at stream position " << reader.firstMismatch;
    EXPECT_EQ(0u, ring.fill());
}

} // namespace
