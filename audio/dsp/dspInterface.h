#pragma once
// One PCM processing stage of a DSP chain, on interleaved 16-bit samples.

#include <cstdint>

class dspInterface {
public:
    virtual ~dspInterface() = default;

    virtual bool isEnabled() const = 0;
    virtual bool canConvertInPlace(int sampleRate, int channels, uint64_t bytes) const = 0;
    // processes the block in place; returns the new byte count
    virtual uint64_t convertInPlace(int sampleRate, int channels, int16_t* data, uint64_t bytes) = 0;
    // processes from input into output; with a null output it only answers the size it needs
    virtual uint64_t convert(int sampleRate, int channels, const int16_t* input, uint64_t inputBytes,
                             int& outSampleRate, int& outChannels, int16_t* output, uint64_t& outBytes) = 0;
};
