/*
 * Checks crossfadeDecision against a table of file lengths in seconds: it fades when the switch is
 * on and both lengths reach the threshold, which itself still counts as long enough.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/decodethread/crossfadeDecision.h"

namespace {

struct change {
    const char* what;
    bool switchOn;
    double previous;
    double next;
    double threshold;
    bool faded;
};

TEST(crossfadeDecision, followsBothLengthsAndTheSwitch)
{
    // With no file before, the previous length is 0: that fails a threshold of 10 but passes 0 and
    // -1, as 0 is not below either.
    const std::vector<change> cases = {
        {"song after song", true, 300, 300, 10, true},
        {"jingle after a song", true, 300, 5, 10, false},
        {"song after a jingle", true, 5, 300, 10, false},
        {"first file after start-up", true, 0, 300, 10, false},
        {"first file with threshold 0", true, 0, 300, 0, true},
        {"first file with a negative threshold", true, 0, 3, -1, true},
        {"both exactly at the threshold", true, 10, 10, 10, true},
        {"previous just under the threshold", true, 9.999, 300, 10, false},
        {"new file of unknown length (0 s)", true, 300, 0, 10, false},
        {"cross-fading switched off", false, 300, 300, 10, false},
    };
    for (const change& c : cases)
        EXPECT_EQ(crossfadeDecision(c.switchOn, c.previous, c.next, c.threshold), c.faded) << c.what;
}

} // namespace
