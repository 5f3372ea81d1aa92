#include "audio/dsp/dsp_gain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "audio/pcm/pcmLog.h"
#include "base/util/numberText.h"

namespace {

// Beyond this a gain is no longer a level adjustment; 60 dB keeps every product finite.
const double kGainLimitDb = 60.0;

// a gain from a tag or an option: NaN or infinite counts as none, the rest is held to the limit
double usableGain(double gainDb)
{
    if (!std::isfinite(gainDb)) {
        pcmLog().warning("[REPLAYGAIN] gain of " + toString(gainDb) + " dB is not finite; 0 dB is used");
        return 0.0;
    }
    const double held = std::clamp(gainDb, -kGainLimitDb, kGainLimitDb);
    if (held != gainDb)
        pcmLog().warning("[REPLAYGAIN] gain of " + toString(gainDb) + " dB is out of range; " + toString(held) +
                         " dB is used");
    return held;
}

} // namespace

void dsp_gain::set(bool enabled, double gainDb)
{
    m_enabled = enabled;
    m_gainDb = usableGain(gainDb);
    m_gainFactor = std::pow(10.0, m_gainDb / 20.0);
}

uint64_t dsp_gain::convertInPlace(int, int, int16_t* data, uint64_t bytes)
{
    if (bytes % 2) throw std::runtime_error("convertInPlace can only except 16 bit values");
    for (uint64_t i = 0; i < bytes / 2; ++i) {
        // clamped as a double first: converting an out-of-range double to an integer is undefined
        const double v = std::trunc(data[i] * m_gainFactor);
        data[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return bytes;
}

uint64_t dsp_gain::convert(int sampleRate, int channels, const int16_t* input, uint64_t inputBytes,
                           int& outSampleRate, int& outChannels, int16_t* output, uint64_t& outBytes)
{
    if (inputBytes % 2) throw std::runtime_error("convert can only except 16 bit values");
    outSampleRate = sampleRate;
    outChannels = channels;
    outBytes = inputBytes;
    if (!output) return inputBytes;
    if (inputBytes) std::memcpy(output, input, inputBytes);
    return convertInPlace(sampleRate, channels, output, inputBytes);
}
