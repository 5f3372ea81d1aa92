#pragma once
// An endpoint encoder without a codec: its ring is filled by the test.

#include <atomic>

#include "audio/encoders/framework/abstractEncoder.h"
#include "base/buffers/lockedRingBuffer.h"

class fakeEncoder : public abstractEncoder {
public:
    explicit fakeEncoder(uint32_t bitRate) : m_ring(262144), m_bitRate(bitRate) {}
    void startThread() override { started = true; }
    void joinThread() override { joined = true; }
    lockedRingBuffer& outputRing() override { return m_ring; }
    uint32_t bitRate() const override { return m_bitRate; }

    std::atomic<bool> started{false};
    std::atomic<bool> joined{false};

private:
    lockedRingBuffer m_ring;
    uint32_t m_bitRate;
};
