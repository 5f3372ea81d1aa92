#pragma once
// The MP3 encoder of one endpoint (encoder "mp3" or "mpeg"): MPEG-1/2 Layer III at the endpoint's
// rate. As an endpoint encoder it runs on its own thread, takes its PCM from the distributor, writes
// into its output ring and publishes the bit rate it really produces on that ring; as a converter
// encoder it encodes on the caller's thread through demand_process. A failure stops the program.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/encoders/encoderBase.h"
#include "audio/encoders/framework/encoderLoop.h"
#include "base/buffers/lockedRingBuffer.h"
#include "platform/mp3enc/mp3senc.h"

class mp3enc : public encoderBase, private encoderCodecSteps {
public:
    static constexpr uint32_t outputRingSize = 262144;
    static constexpr uint32_t floatInputValues = 65536;
    static constexpr uint32_t threadOutputBytes = 65536;
    static constexpr uint64_t refillBytes = 65536;
    // the ring's rate is published once more PCM than this was taken
    static constexpr uint64_t rateMeasureBytes = 1000000;

    mp3enc(bool registerWithDistributor, uint32_t sampleRate, uint32_t channels, uint32_t bitRate, uint32_t quality,
           uint32_t mode);
    // logs the byte counts and the rate they give, when anything was encoded
    ~mp3enc() override;

    // opens the codec once; "mp3Setup Error opening mp3 encoder instance. code=N" (after a warning that
    // names the setting the codec cannot honour) or "mp3Setup Error initializing mp3 encoder instance."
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

    // the thread body: set up, encode until the stop flag; a failure sets the stop flag
    int operator()();

private:
    struct kitCloser {
        void operator()(IIS_Mp3sEnc_Handle h) const { IIS_Mp3sEnc_Close(h); }
    };
    using kitHandle = std::unique_ptr<IIS_Mp3sEnc_Encoder, kitCloser>;

    void runThread();
    // the steps of the shared encoder loop: a refill of PCM is coded frame by frame
    bool needsPcm() const override { return m_samplesLeft == 0; }
    uint32_t pcmSamplesWanted(uint64_t availableBytes) const override
    {
        return static_cast<uint32_t>(std::min<uint64_t>(availableBytes, refillBytes) / 2);
    }
    float* pcmTarget() override { return m_floatInput.get(); }
    uint64_t tookPcm(uint32_t samples) override;
    bool readyToCode() const override { return true; }
    uint32_t code(uint8_t* output, uint32_t capacity, const encoderPass& pass) override;
    void coded(uint32_t bytes, const encoderPass& pass) override;
    std::string ringWriteFailure() const override;
    void warnRefused(int code) const;
    void warnReplacedBitRate() const;

    kitHandle m_kit;
    uint32_t m_frameValue = 0;
    lockedRingBuffer m_ring{outputRingSize};
    const uint32_t m_sampleRate;
    const uint32_t m_channels;
    const uint32_t m_bitRate;
    const uint32_t m_quality;
    const uint32_t m_mode;
    const std::string m_logPrefix;
    std::unique_ptr<float[]> m_floatInput;
    uint64_t m_totalInputBytes = 0;
    uint64_t m_totalOutputBytes = 0;
    // the bit rate of the stream once set up: the configured one, or the table rate the codec put in its place
    uint32_t m_streamBitRate = 0;
    uint32_t m_codecDelaySamples = 0; // per channel, at the stream rate
    // the thread's place in its refill: samples not coded yet, where they start, how many there were
    // when the pass began (for the debug line)
    uint32_t m_samplesLeft = 0;
    const float* m_position = nullptr;
    uint32_t m_entrySamples = 0;
};
