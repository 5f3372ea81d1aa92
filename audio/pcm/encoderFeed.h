#pragma once
// One registered encoder's share of the distributor: its resampler, its cross-fader and the block it is
// taking, in the encoder's own sample rate and channel count.

#include <cstdint>
#include <memory>

#include "audio/pcm/crossfader.h"
#include "audio/pcm/resampler.h"

class encoderFeed {
public:
    static constexpr uint64_t blockCapacity = 12582912; // 12 MiB

    encoderFeed(int64_t fadeSeconds, int sampleRate, int channels);
    encoderFeed(const encoderFeed&) = delete;
    encoderFeed& operator=(const encoderFeed&) = delete;

    crossfader fader;
    resampler converter;
    std::unique_ptr<uint8_t[]> block;
    uint8_t* readPtr;
    uint64_t available = 0;
};
