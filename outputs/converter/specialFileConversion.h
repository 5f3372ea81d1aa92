#pragma once
// One special file on its way into every version-2.1 endpoint's own encoding: per endpoint a
// resampler, an encoder and a temporary file, made on the first decoded block. Blocks are resampled
// and encoded in slices that fit the two work buffers. Whatever temporary file has not been handed
// over is closed and deleted with the conversion.

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "config/endpointConfig.h"

class encoderBase;
class resampler;

class specialFileConversion {
public:
    static constexpr uint64_t resampleBufferBytes = 352800;
    static constexpr uint64_t encodeBufferBytes = 176400;
    // PCM handed to an encoder at a time, well below what fills its output buffer at any bit rate
    static constexpr uint64_t encodeSliceBytes = 32768;

    struct output {
        std::size_t endpointIndex = 0;
        std::unique_ptr<resampler> converter;
        std::unique_ptr<encoderBase> encoder;
        FILE* file = nullptr;
        std::string name;
    };

    // the endpoints at these positions of the list are the outputs; temporary files go to tempDir
    specialFileConversion(std::vector<endpointConfig> endpoints, std::vector<std::size_t> indices, std::string tempDir);
    ~specialFileConversion();
    specialFileConversion(const specialFileConversion&) = delete;
    specialFileConversion& operator=(const specialFileConversion&) = delete;

    // One decoded block (bytes 0: the end, which flushes the encoders). std::runtime_error "diskFunc
    // frequency mismatch" / "diskFunc channels mismatch" when the format changes, "Could not create temp
    // file NAME", "I/O error writing to NAME", or the encoder's own failure.
    void diskFunc(uint32_t sampleRate, uint32_t channels, const int16_t* data, uint64_t bytes);
    // the end of the file: the resamplers and encoders give what they still hold
    void finish();

    uint64_t decodedBytes() const { return m_decodedBytes; }
    std::vector<output>& outputs() { return m_outputs; }

private:
    void openOutputs();
    void encodeInto(output& out, const int16_t* pcm, uint64_t bytes);
    void write(output& out, uint64_t bytes);

    const std::vector<endpointConfig> m_endpoints;
    const std::vector<std::size_t> m_indices;
    const std::string m_tempDir;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    uint64_t m_decodedBytes = 0;
    std::vector<output> m_outputs;
    std::vector<int16_t> m_resampled;
    std::vector<uint8_t> m_encoded;
};
