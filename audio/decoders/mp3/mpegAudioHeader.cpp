#include "audio/decoders/mp3/mpegAudioHeader.h"

#include <stdexcept>

#include "audio/decoders/mp3/headerBitReader.h"

namespace {

// kbit/s by layer (I, II, III) and bit-rate index; index 0 (free format) and 15 are refused earlier
constexpr uint32_t mpeg1Rates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
// MPEG-2 and MPEG-2.5 share one table; layers II and III share a row
constexpr uint32_t mpeg2Rates[3][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr uint32_t sampleRates[3][3] = {
    {44100, 48000, 32000}, // MPEG-1
    {22050, 24000, 16000}, // MPEG-2
    {11025, 12000, 8000},  // MPEG-2.5
};

enum mpegVersion { mpeg1 = 0, mpeg2 = 1, mpeg25 = 2 };

} // namespace

mpegAudioHeader readMpegAudioHeader(const uint8_t* bytes, uint64_t count)
{
    if (!bytes || count < 2)
        return mpegAudioHeader();
    uint64_t at = 0;
    while (at + 1 < count && !(bytes[at] == 0xFF && bytes[at + 1] >= 0xE0))
        ++at;
    if (at + 1 >= count)
        return mpegAudioHeader();
    mpegAudioHeader result = mpegAudioHeaderAt(bytes + at, count - at);
    result.offset = at;
    return result;
}

mpegAudioHeader mpegAudioHeaderAt(const uint8_t* bytes, uint64_t count)
{
    mpegAudioHeader result;
    if (!bytes || count < 4)
        return result;
    try {
        headerBitReader bits(bytes, count);
        const uint32_t sync = bits.read16(11);
        const uint32_t versionA = bits.read8(1);
        const uint32_t versionB = bits.read8(1);
        const uint32_t layerBits = bits.read8(2);
        const uint32_t protection = bits.read8(1);
        const uint32_t bitRateIndex = bits.read8(4);
        const uint32_t frequencyIndex = bits.read8(2);
        const uint32_t padding = bits.read8(1);
        bits.read8(1); // private
        const uint32_t channelMode = bits.read8(2);
        bits.read8(2); // mode extension
        bits.read8(1); // copyright
        bits.read8(1); // original
        bits.read8(2); // emphasis

        if (sync != 0x7FF || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || frequencyIndex == 3)
            return result;
        const uint32_t layer = 4 - layerBits; // 1, 2 or 3
        mpegVersion version;
        if (versionA == 1)
            version = versionB == 1 ? mpeg1 : mpeg2;
        else if (layer == 3 && versionB == 0 && bitRateIndex <= 8)
            version = mpeg25;
        else
            return result;

        result.sampleRate = sampleRates[version][frequencyIndex];
        result.channels = channelMode == 3 ? 1 : 2;
        const uint32_t kbits = version == mpeg1 ? mpeg1Rates[layer - 1][bitRateIndex]
                                                : mpeg2Rates[layer - 1][bitRateIndex];
        result.bitRate = kbits * 1000;
        result.mpeg1 = version == mpeg1;
        result.layer = layer;
        result.hasCrc = protection == 0;
        if (layer == 1) {
            result.samplesPerFrame = 384;
            result.frameBytes = (12 * result.bitRate / result.sampleRate + padding) * 4;
        } else {
            // layer III of MPEG-2 and 2.5 has half the samples of a frame
            result.samplesPerFrame = layer == 3 && !result.mpeg1 ? 576 : 1152;
            result.frameBytes = result.samplesPerFrame / 8 * result.bitRate / result.sampleRate + padding;
        }
        result.valid = true;
    } catch (const std::runtime_error&) {
        return mpegAudioHeader();
    }
    return result;
}
