// Each codec reports the audio it holds before its output once set up, within the delays its
// coding scheme is documented to have.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "audio/encoders/aac/aacenc.h"
#include "audio/encoders/mp3/mp3enc.h"

namespace {

using std::chrono::microseconds;

struct delayRow {
    const char* name;
    bool aac;
    uint32_t sampleRate, channels, bitRate;
    uint32_t objectType; // the AAC object type the bit rate gives, 0 for MP3
    // documented bounds in samples per channel at the stream rate
    uint32_t atLeast, atMost;
};

void PrintTo(const delayRow& row, std::ostream* os) { *os << row.name; }

// AAC-LC: one 1024-sample frame plus the transform's look-ahead (about 2048 in all). HE-AAC codes the
// core at half rate, so its frame and look-ahead count twice at the output rate, plus the SBR filter
// banks (about 3000..6000). Parametric stereo adds its own filter bank on top. MP3: the 576-sample
// encoder delay plus at least the 1152-sample frame the codec gathers before it codes one.
const delayRow kRows[] = {
    {"aac_lc_128k", true, 44100, 2, 128000, 2, 1024, 3072},
    {"he_aac_64k", true, 44100, 2, 64000, 5, 2048, 7000},
    {"he_aac_v2_32k", true, 44100, 2, 32000, 29, 2048, 8000},
    {"mp3_128k", false, 44100, 2, 128000, 0, 576 + 1152, 576 + 3 * 1152},
    {"mp3_mono_24k_at_22050", false, 22050, 1, 24000, 0, 576 + 576, 576 + 3 * 1152},
};

class codecDelay : public ::testing::TestWithParam<delayRow> {};

microseconds samplesAt(uint32_t samples, uint32_t rate)
{
    return microseconds(uint64_t(samples) * 1000000u / rate);
}

TEST_P(codecDelay, plausibleOnceSetUp)
{
    const delayRow& row = GetParam();
    microseconds before{}, after{};
    uint32_t objectType = 0;
    if (row.aac) {
        aacenc encoder(false, row.sampleRate, row.channels, row.bitRate);
        before = encoder.codecDelay();
        encoder.setup();
        after = encoder.codecDelay();
        objectType = encoder.objectType();
    } else {
        mp3enc encoder(false, row.sampleRate, row.channels, row.bitRate, 0, 0);
        before = encoder.codecDelay();
        encoder.setup();
        after = encoder.codecDelay();
    }
    EXPECT_EQ(before.count(), 0) << "nothing known before the codec is open";
    EXPECT_EQ(objectType, row.objectType);
    EXPECT_GE(after, samplesAt(row.atLeast, row.sampleRate));
    EXPECT_LE(after, samplesAt(row.atMost, row.sampleRate));
}

INSTANTIATE_TEST_SUITE_P(rows, codecDelay, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<delayRow>& info) { return std::string(info.param.name); });

} // namespace
