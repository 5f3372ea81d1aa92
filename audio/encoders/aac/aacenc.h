#pragma once
// The AAC family encoder of one endpoint (encoder "aacp"): AAC-LC, HE-AAC or HE-AAC v2 in ADTS
// frames, chosen by the bit rate. As an endpoint encoder it runs on its own thread, takes its PCM from
// the distributor and writes into its output ring; as a converter encoder it encodes on the caller's
// thread through demand_process. A failure ends only this encoder, never the program.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/encoders/encoderBase.h"
#include "audio/encoders/framework/encoderLoop.h"
#include "base/buffers/lockedRingBuffer.h"
#include "platform/aacenc/mpeg4enc.h"

class aacenc : public encoderBase, private encoderCodecSteps {
public:
    static constexpr uint32_t outputRingSize = 262144;
    static constexpr uint32_t threadOutputBytes = 65535;
    static constexpr uint64_t threadPieceBytes = 61440;

    aacenc(bool registerWithDistributor, uint32_t sampleRate, uint32_t channels, uint32_t bitRate);
    ~aacenc() override;

    // opens the codec once; "[AAC] Error opening AAC encoder instance", after a warning that names
    // the setting the codec cannot honour
    void setup() override;
    // encodes the whole input (length 0: drains the codec's delay); "demand_process" + the failure
    uint64_t demand_process(const int16_t* input, uint64_t inputBytes, uint8_t* output,
                            uint64_t capacity) override;

    virtual lockedRingBuffer& outputRing() { return m_ring; }
    // the rate the codec codes once set up (it may replace the configured one), else the configured one
    virtual uint32_t bitRate() const { return m_streamBitRate ? m_streamBitRate : m_bitRate; }
    // the audio the codec holds before its output once set up, zero before
    std::chrono::microseconds codecDelay() const
    {
        return std::chrono::microseconds(m_sampleRate ? uint64_t(m_codecDelaySamples) * 1000000u / m_sampleRate : 0);
    }

    // the thread body: set up, encode until the stop flag
    int operator()();

    // the object type the codec encodes with once set up (0 before)
    uint32_t objectType() const { return m_objectType; }

private:
    struct kitCloser {
        void operator()(MPEG4ENC_HANDLE h) const;
    };
    using kitHandle = std::unique_ptr<MPEG4ENC_ENCODER, kitCloser>;

    void runThread();
    // the steps of the shared encoder loop: PCM is carried until a whole call is held
    bool needsPcm() const override { return true; }
    uint32_t pcmSamplesWanted(uint64_t availableBytes) const override;
    float* pcmTarget() override { return m_floatInput.get() + m_carried; }
    uint64_t tookPcm(uint32_t samples) override;
    bool readyToCode() const override { return m_carried >= m_samplesPerCall; }
    uint32_t code(uint8_t* output, uint32_t capacity, const encoderPass& pass) override;
    std::string ringWriteFailure() const override;
    void reportEncodeFailure(MPEG4ENC_ERROR code, const MPEG4ENC_AUINFO& au);

    kitHandle m_kit;
    const uint32_t m_sampleRate;
    const uint32_t m_channels;
    const uint32_t m_bitRate;
    lockedRingBuffer m_ring{outputRingSize};
    std::unique_ptr<float[]> m_floatInput;
    uint32_t m_samplesPerCall = 0;
    // The codec is handed whole calls only: with parametric stereo it corrupts the stream when a
    // call is split, so a partial call waits here for the rest.
    uint32_t m_carried = 0;
    uint32_t m_objectType = 0;
    uint32_t m_streamBitRate = 0;
    uint32_t m_codecDelaySamples = 0; // per channel, at the stream rate
    bool m_failureReported = false;
    std::chrono::steady_clock::time_point m_lastFailureReport;
};
