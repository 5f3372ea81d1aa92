#pragma once
// An endpoint encoder without a codec: its ring is filled by the test.

#include <atomic>
#include <stdexcept>
#include <string>

#include "audio/encoders/framework/abstractEncoder.h"
#include "base/buffers/lockedRingBuffer.h"

class fakeEncoder : public abstractEncoder {
public:
    // setupFailure: the set-up throws it; codedBitRate: the rate the codec settles on at set-up (0: the
    // configured one)
    explicit fakeEncoder(uint32_t bitRate, std::string setupFailure = "", uint32_t codedBitRate = 0)
        : m_ring(262144), m_bitRate(bitRate), m_setupFailure(std::move(setupFailure)), m_codedBitRate(codedBitRate)
    {
    }
    void setup() override
    {
        if (!m_setupFailure.empty()) throw std::runtime_error(m_setupFailure);
        setUp = true;
        if (m_codedBitRate) m_bitRate = m_codedBitRate;
    }
    void startThread(const std::string&) override { started = true; }
    void joinThread() override { joined = true; }
    lockedRingBuffer& outputRing() override { return m_ring; }
    uint32_t bitRate() const override { return m_bitRate; }
    std::chrono::microseconds codecDelay() const override { return setUp ? delayOnceSetUp : std::chrono::microseconds(0); }
    std::chrono::microseconds heldAudio() const override { return std::chrono::microseconds(heldMicroseconds.load()); }

    // what the codec reports once set up
    std::chrono::microseconds delayOnceSetUp{0};
    // what the test says the encoder holds now
    std::atomic<int64_t> heldMicroseconds{0};

    std::atomic<bool> setUp{false};
    std::atomic<bool> started{false};
    std::atomic<bool> joined{false};

private:
    lockedRingBuffer m_ring;
    uint32_t m_bitRate;
    const std::string m_setupFailure;
    const uint32_t m_codedBitRate;
};
