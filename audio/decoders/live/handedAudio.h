#pragma once
// The PCM that the calling thread has handed to the DSP chains so far. The chain entries are plain
// sinks without a context, so the count is kept per thread; the decode thread reads it around its
// decoder calls to wait out what a call delivered while no encoder takes the blocks, and to tell a
// file that gave audio from one that gave none.

#include <cstdint>

class handedAudio {
public:
    // one block of interleaved 16-bit PCM; a rate or channel count of 0 adds bytes but no time
    static void add(uint32_t sampleRate, uint32_t channels, int64_t bytes);
    // totals of this thread since it began
    static uint64_t bytes();
    static uint64_t nanoseconds();
    // the format of this thread's last block of audio; 0 before the first
    static uint32_t lastSampleRate();
    static uint32_t lastChannels();
};
