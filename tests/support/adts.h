#pragma once
// Reading ADTS streams back: a walk over every frame header, for the AAC encoder tests.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testSupport {

struct adtsSummary {
    bool wellFormed = true;
    bool consistent = true; // every frame has the first one's profile, rate index and channels
    size_t frames = 0;
    unsigned profile = 99, samplingIndex = 99, channelConfig = 99;
};

// Walks the ADTS frames from the first byte to the last.
inline adtsSummary walkAdts(const std::vector<uint8_t>& s)
{
    adtsSummary a;
    size_t pos = 0;
    while (pos < s.size()) {
        if (pos + 7 > s.size() || s[pos] != 0xFF || (s[pos + 1] & 0xF6) != 0xF0) {
            a.wellFormed = false;
            return a;
        }
        const unsigned profile = s[pos + 2] >> 6;
        const unsigned index = (s[pos + 2] >> 2) & 0x0F;
        const unsigned channels = ((s[pos + 2] & 1) << 2) | (s[pos + 3] >> 6);
        const size_t length = (size_t(s[pos + 3] & 3) << 11) | (size_t(s[pos + 4]) << 3) | (s[pos + 5] >> 5);
        if (a.frames == 0) {
            a.profile = profile;
            a.samplingIndex = index;
            a.channelConfig = channels;
        } else if (profile != a.profile || index != a.samplingIndex || channels != a.channelConfig) {
            a.consistent = false;
        }
        if (length < 7 || pos + length > s.size()) {
            a.wellFormed = false;
            return a;
        }
        pos += length;
        ++a.frames;
    }
    return a;
}

// the ADTS sampling-frequency index of a rate; 15 (escape) for a rate without one
inline unsigned adtsSamplingIndex(unsigned rate)
{
    const unsigned rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (unsigned i = 0; i < 12; ++i)
        if (rates[i] == rate)
            return i;
    return 15;
}

} // namespace testSupport
