#pragma once
// The gain stage: every sample times 10^(dB/20), truncated toward zero and clamped to 16 bits.
// The gain itself is bounded, so the product is always a finite number.

#include "audio/dsp/dspInterface.h"

class dsp_gain : public dspInterface {
public:
    dsp_gain() = default;

    // a gain outside -60..60 dB is held to that range, a non-finite one counts as 0 dB (one warning)
    void set(bool enabled, double gainDb);
    double gainDb() const { return m_gainDb; }
    double gainFactor() const { return m_gainFactor; }

    bool isEnabled() const override { return m_enabled; }
    bool canConvertInPlace(int, int, uint64_t) const override { return true; }
    // "convertInPlace can only except 16 bit values" for an odd byte count
    uint64_t convertInPlace(int sampleRate, int channels, int16_t* data, uint64_t bytes) override;
    // "convert can only except 16 bit values" for an odd byte count
    uint64_t convert(int sampleRate, int channels, const int16_t* input, uint64_t inputBytes, int& outSampleRate,
                     int& outChannels, int16_t* output, uint64_t& outBytes) override;

private:
    double m_gainDb = 0;
    double m_gainFactor = 1;
    bool m_enabled = false;
};
