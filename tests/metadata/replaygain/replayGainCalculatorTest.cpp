#include <gtest/gtest.h>

#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/threads/thread.h"
#include "base/util/stopFlag.h"
#include "metadata/replaygain/replayGainCalculator.h"
#include "tests/support/tempFolder.h"
#include "tests/support/waitUntil.h"

using testSupport::tempFolder;
using testSupport::waitUntil;

// Playback and every stream sender wait for the head start: a calculator with nothing to analyse
// must give it as soon as it runs, and end with the stop flag.
TEST(ReplayGainCalculator, GivesTheHeadStartAtOnceAndEndsOnStop) {
    setStopRequested(false);
    resetReplayGainHeadStart();
    ASSERT_FALSE(replayGainHeadStartIsSet());

    // the queue is empty, so no decoder is ever asked for
    replayGainFeed feed{[] { return std::string(); }, [] { signalReplayGainEvent(); }};
    Tthread<replayGainCalculator> calculator(feed, [](const std::string&) {
        return std::unique_ptr<replayGainDecoder>();
    });
    calculator.start();
    EXPECT_TRUE(waitUntil(&replayGainHeadStartIsSet)) << "no head start";
    // once given, nobody waits for it any more
    EXPECT_TRUE(waitReplayGainHeadStart());

    setStopRequested(true);
    calculator.join();
    EXPECT_FALSE(calculator.isStarted());
    setStopRequested(false);
}
