/*
 * Checks the tables that map bit rate and channel count to AAC settings.
 */
#include <gtest/gtest.h>

#include "audio/encoders/aac/aacSettings.h"

namespace {

struct objectTypeRow {
    int32_t kbps;
    uint32_t objectType;
};

// The rows sit on both sides of each border, 40/41 and 80/81; zero and negative rates fall into
// the lowest band.
TEST(aacSettings, objectTypeFollowsTheBitRateBands)
{
    const objectTypeRow rows[] = {
        {0, 29}, {32, 29}, {40, 29}, {41, 5}, {64, 5}, {80, 5}, {81, 2}, {128, 2}, {320, 2}, {-5, 29},
    };
    for (const auto& row : rows) EXPECT_EQ(aacObjectTypeForBitrate(row.kbps), row.objectType) << row.kbps << " kbps";
}

struct channelModeRow {
    uint32_t channels;
    int32_t kbps;
    uint32_t mode;
};

// Only stereo depends on the bit rate, changing between 40 and 41 kbps. Eight channels give 7,
// while 0, 7 and 9 give 0.
TEST(aacSettings, channelModeFollowsTheChannelCountAndParametricStereo)
{
    const channelModeRow rows[] = {
        {1, 32, 1},  {1, 128, 1}, {2, 40, 64}, {2, 41, 2},  {2, 128, 2}, {3, 128, 3}, {4, 32, 4},
        {5, 128, 5}, {6, 256, 6}, {7, 128, 0}, {8, 256, 7}, {0, 128, 0}, {9, 128, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(aacChannelMode(row.channels, row.kbps), row.mode) << row.channels << " channels, " << row.kbps << " kbps";
}

} // namespace
