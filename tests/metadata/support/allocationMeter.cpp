/*
 * Replaces the binary's global operator new and delete, so that the usable size of a block joins a
 * running total when it is handed out and leaves it when it is freed. The total and its highest
 * value are atomics shared by the whole process. An allocationMeter notes the total at its start,
 * lowers the highest value to it, and later reports how far the highest value has risen.
 */
#include "tests/metadata/support/allocationMeter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> gHeld{0};
std::atomic<std::size_t> gPeak{0};

void* counted(void* block)
{
    if (!block)
        throw std::bad_alloc();
    // fetch_add returns the total from before the call, so the block's size is added once more:
    // with 100 held, a block of 24 gives 124.
    const std::size_t held = gHeld.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t peak = gPeak.load();
    // A failed exchange reloads peak, so the loop also ends when another thread has stored a
    // higher value.
    while (held > peak && !gPeak.compare_exchange_weak(peak, held)) {
    }
    return block;
}

void release(void* block) noexcept
{
    if (!block)
        return;
    // The size has to be read while the block is still allocated, hence before free.
    gHeld.fetch_sub(malloc_usable_size(block));
    std::free(block);
}

void* alignedBlock(std::size_t size, std::align_val_t alignment)
{
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds the size up to a multiple of the alignment: 100 bytes at 64 become 128, and 0 becomes
    // 64.
    return std::aligned_alloc(align, size ? (size + align - 1) / align * align : align);
}

} // namespace

namespace metadataTest {

// gPeak is shared, so starting a second meter also restarts the peak of one still in use.
allocationMeter::allocationMeter() : m_start(gHeld.load())
{
    gPeak.store(m_start);
}

std::size_t allocationMeter::peakAbove() const
{
    const std::size_t peak = gPeak.load();
    return peak > m_start ? peak - m_start : 0;
}

} // namespace metadataTest

void* operator new(std::size_t size)
{
    // malloc(0) may return null, which counted() would take for a failed allocation.
    return counted(std::malloc(size ? size : 1));
}

void* operator new[](std::size_t size)
{
    return counted(std::malloc(size ? size : 1));
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return counted(std::malloc(size ? size : 1));
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return counted(std::malloc(size ? size : 1));
    } catch (...) {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return counted(alignedBlock(size, alignment));
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return counted(alignedBlock(size, alignment));
}

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
