// The silence of a negative time shift comes from an area the distributor made once: handing it on
// allocates nothing, however often a shift is asked for. This binary counts large allocations itself.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/audio/pcm/distributorFixture.h"

namespace {

// allocations of at least this many bytes while counting is on; a second of 44.1 kHz stereo is 176,400
constexpr std::size_t kLarge = 100000;
std::atomic<bool> counting{false};
std::atomic<int> largeAllocations{0};

} // namespace

void* operator new(std::size_t size)
{
    if (counting.load() && size >= kLarge) ++largeAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using timeShiftSilence = pcmTest::distributorFixture;

TEST_F(timeShiftSilence, isHandedOnWithoutAnAllocationPerShift)
{
    const auto block = pcmTest::noise(2304, 7);
    for (int shift = 0; shift < 3; ++shift) {
        pendingTimeShift = -2;
        counting = true;
        distributor.setDecodedData(44100, 2, block.data(), block.size() * 2);
        counting = false;
        EXPECT_EQ(pendingTimeShift.load(), 0.0);
    }
    EXPECT_EQ(largeAllocations.load(), 0);
}

} // namespace
