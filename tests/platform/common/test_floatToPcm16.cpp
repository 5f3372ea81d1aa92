/*
 * Checks the conversion of float samples to 16-bit PCM against a table of edge cases and against
 * the full 16-bit range. The table covers clamping, NaN and rounding to even, and its values are
 * tried at different positions and buffer lengths so that block and remainder handling have to
 * agree.
 */
#include "platform/common/floatToPcm16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

struct conversionRow {
    const char* what;
    float value;
    int16_t expected;
};

// A power of two, so products such as 1.5f * step are exact and the rounding ties in the table are
// real ties.
const float step = 1.0f / 32768.0f;

// Values are scaled by 32768, rounded and clamped: 0.2 gives 6553.6 and so 6554, while 1.0 gives
// 32768 and is held at 32767.
const conversionRow kConversions[] = {
    {"zero", 0.0f, 0},
    {"negative zero", -0.0f, 0},
    {"full scale", 1.0f, 32767},
    {"negative full scale", -1.0f, -32768},
    {"just below full scale", 32766.75f * step, 32767},
    {"above full scale", 1.5f, 32767},
    {"below negative full scale", -1.5f, -32768},
    {"infinity", std::numeric_limits<float>::infinity(), 32767},
    {"negative infinity", -std::numeric_limits<float>::infinity(), -32768},
    {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
    {"negative NaN", -std::numeric_limits<float>::quiet_NaN(), 0},
    {"one step", step, 1},
    {"half a step rounds to even", 0.5f * step, 0},
    {"one and a half steps round to even", 1.5f * step, 2},
    {"two and a half steps round to even", 2.5f * step, 2},
    {"negative half step", -0.5f * step, 0},
    {"negative one and a half steps", -1.5f * step, -2},
    {"just above half a step", 0.5000001f * step, 1},
    {"tie below full scale", 32766.5f * step, 32766},
    {"tie below negative full scale", -32767.5f * step, -32768},
    {"denormal", std::numeric_limits<float>::denorm_min(), 0},
    {"a fifth", 0.2f, 6554},
    {"minus a third", -1.0f / 3.0f, -10923},
};

// Each value at every place of buffers of every length around the block size, so the
// block path and the rest path both meet it.
TEST(platformFloatToPcm16, everyValueAtEveryPlace)
{
    for (const auto& row : kConversions) {
        for (size_t length = 1; length <= 19; ++length) {
            for (size_t place = 0; place < length; ++place) {
                // The filler 0.25 converts to exactly 8192, so a special value that disturbs its
                // neighbours shows up.
                std::vector<float> in(length, 0.25f);
                in[place] = row.value;
                // The extra element keeps its pattern unless the conversion writes past length.
                std::vector<int16_t> out(length + 1, 0x5A5A);
                floatToPcm16(in.data(), length, out.data());
                for (size_t i = 0; i < length; ++i)
                    ASSERT_EQ(out[i], i == place ? row.expected : int16_t(8192))
                        << row.what << ", length " << length << ", place " << place << ", at " << i;
                ASSERT_EQ(out[length], 0x5A5A) << "written past the end, length " << length;
            }
        }
    }
}

// Every 16-bit value comes back from its own float, the way decoded PCM is handed over.
TEST(platformFloatToPcm16, sixteenBitValuesSurviveTheRoundTrip)
{
    std::vector<float> in;
    std::vector<int16_t> expected;
    // v is an int because an int16_t could never exceed 32767 and the loop would not end.
    for (int v = -32768; v <= 32767; ++v) {
        // As a float this literal is exactly 1/32768, so the product is exact and no rounding
        // hides an error.
        in.push_back(float(v) * 3.0517578e-05f);
        expected.push_back(int16_t(v));
    }
    std::vector<int16_t> out(in.size());
    floatToPcm16(in.data(), in.size(), out.data());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], expected[i]) << i;
}

}  // namespace
