/*
 * Feeds computeLevels a table of small PCM blocks and compares the left and right levels it hands
 * back. Regular blocks flip their sign every frame, so neighbouring samples of a channel differ by
 * twice the magnitude; uneven cases use literal sample lists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "admin/vu/vuMeter.h"

namespace {

// a block whose every sample has the magnitude a, signs alternating per frame
std::vector<int16_t> block(int channels, int frames, int magnitude) {
    std::vector<int16_t> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) samples.push_back(static_cast<int16_t>(i % 2 ? -magnitude : magnitude));
    return samples;
}

TEST(computeLevels, table) {
    struct row {
        const char* what;
        int channels;
        std::vector<int16_t> samples;
        int left;
        int right;
    };
    std::vector<int16_t> fullSquare = block(2, 64, 32767);
    // Sample 1 is the right channel of frame 0. The alternating block only goes down to -32767, so
    // this adds the one 16-bit value whose magnitude does not fit in int16_t.
    fullSquare[1] = -32768;
    const std::vector<row> rows = {
        {"silence", 2, block(2, 100, 0), 0, 0},
        {"full-scale square", 2, fullSquare, 102, 102},
        {"A = 540 stays at 0", 2, block(2, 10, 540), 0, 0},
        {"A = 1000", 2, block(2, 10, 1000), 15, 15},
        {"A = 10000", 2, block(2, 10, 10000), 72, 72},
        {"A = 32767", 2, block(2, 10, 32767), 102, 102},
        {"mono: right 0", 1, block(1, 10, 10000), 72, 0},
        {"mono odd count", 1, block(1, 3, 1000), 15, 0},
        {"left and right apart", 2, {1000, 10000, -1000, -10000}, 15, 72},
        {"one stereo sample has no pair", 2, {10000}, 0, 0},
        {"odd stereo count: the lone sample is left out", 2, {1000, 1000, 32767}, 15, 15},
        {"empty", 2, {}, 0, 0},
    };
    for (const auto& r : rows) {
        // No row expects -7, so a level left unwritten fails even where 0 is expected.
        int left = -7;
        int right = -7;
        computeLevels(44100, r.channels, r.samples.data(), r.samples.size(), left, right);
        EXPECT_EQ(left, r.left) << r.what;
        EXPECT_EQ(right, r.right) << r.what;
    }
}

} // namespace
