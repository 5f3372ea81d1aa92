#pragma once
// Helpers shared by the PCM path's tests: the log capture, signal generators, option setting.

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "tests/support/logCapture.h"

namespace pcmTest {

// the PCM path's lines reach the process logger, where the shared capture reads them
using testSupport::logCapture;

// interleaved samples, seeded so every run sees the same signal
inline std::vector<int16_t> noise(uint64_t samples, uint32_t seed, int lo = -32768, int hi = 32767)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    std::vector<int16_t> v(samples);
    for (auto& s : v) s = static_cast<int16_t>(dist(gen));
    return v;
}

inline std::vector<int16_t> sine(double frequency, int rate, int channels, uint64_t frames, double amplitude)
{
    std::vector<int16_t> v(frames * channels);
    const double pi = std::acos(-1.0);
    for (uint64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[i * channels + c] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * pi * frequency * i / rate)));
    return v;
}

inline std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(samples.data());
    return std::vector<uint8_t>(p, p + samples.size() * 2);
}

// sets an option of gOptions as a configuration file line would (tests run before any other thread)
inline void setOption(const char* name, const char* value)
{
    gOptions.optionRegistry().at(name).assignFromString(gOptions, 0, value);
}

} // namespace pcmTest
