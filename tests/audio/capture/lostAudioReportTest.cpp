// The lost-audio warning's pace: the first loss at once, later ones summed into one line per spacing.

#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "audio/capture/lostAudioReport.h"

TEST(lostAudioReport, reportsTheFirstLossAtOnceAndSumsTheRestPerSpacing) {
    using std::chrono::milliseconds;
    lostAudioReport report(std::chrono::seconds(10));
    const lostAudioReport::clock::time_point t0{};
    struct step {
        milliseconds at;
        uint64_t lost;
        uint64_t reported;
    };
    // One report takes all the steps in order. 400 at 5 ms comes out at once; 100 + 40 + 8 + 4 =
    // 152 comes out at 10005 ms, exactly 10 s later. At 30000 ms the spacing is over, but no loss
    // means no report.
    const std::vector<step> steps = {
        {milliseconds(0), 0, 0},        {milliseconds(5), 400, 400},   {milliseconds(1000), 100, 0},
        {milliseconds(9000), 40, 0},    {milliseconds(10004), 8, 0},   {milliseconds(10005), 4, 152},
        {milliseconds(30000), 0, 0},    {milliseconds(30001), 12, 12}, {milliseconds(30002), 7, 0},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.at.count());
        EXPECT_EQ(report.add(s.lost, t0 + s.at), s.reported);
    }
    // The 7 of the last step is still held back; taking it empties the sum.
    EXPECT_EQ(report.takeUnreported(), 7u);
    EXPECT_EQ(report.takeUnreported(), 0u);
}
