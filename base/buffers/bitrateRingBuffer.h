#pragma once
// The output ring of an encoder: a lockedRingBuffer whose rate is the measured bitrate of the
// encoded bytes (bits per second, -1.0 until measured).

#include "base/buffers/lockedRingBuffer.h"

class bitrateRingBuffer : public lockedRingBuffer {
public:
    explicit bitrateRingBuffer(uint32_t size) : lockedRingBuffer(size) {}

    void setBitrate(double bitsPerSecond) { setRate(bitsPerSecond); }
    double bitrate() { return rate(); }
};
