#pragma once
// A running endpoint encoder as the source and endpoint manager holds it.

#include <cstdint>

class lockedRingBuffer;

class abstractEncoder {
public:
    // "thread::start() - Already exists" on a second start
    virtual void startThread() = 0;
    // the caller sets the global stop flag first
    virtual void joinThread() = 0;
    // the encoded stream; the encoder thread is its only writer
    virtual lockedRingBuffer& outputRing() = 0;
    // the configured bit rate, bits per second
    virtual uint32_t bitRate() const = 0;
    virtual ~abstractEncoder() = default;
};
