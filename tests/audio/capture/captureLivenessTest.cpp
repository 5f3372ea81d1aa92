// A device that stalls or gives nothing neither holds a stop nor keeps the capture thread busy.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/audio/capture/captureWorld.h"
#include "tests/support/waitUntil.h"

using captureTest::captureWorld;

TEST(captureLiveness, aStopReturnsPromptlyFromADeviceThatNeverDelivers) {
    captureWorld world;
    ASSERT_TRUE(world.soundCapture.start("/dev/dsp", "", 44100, 2));
    // the thread sits in a read that the device never answers with data
    ASSERT_TRUE(testSupport::waitUntil([&] { return world.device.reads() >= 1; }));
    const auto before = std::chrono::steady_clock::now();
    world.soundCapture.stop();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::milliseconds(300));
    EXPECT_FALSE(captureActive);
    EXPECT_FALSE(world.device.isOpen());
    EXPECT_EQ(world.device.closes(), 1);
}

TEST(captureLiveness, aDeviceThatGivesNothingIsNotReadInABusyLoop) {
    captureWorld world;
    world.device.giveNothing();
    ASSERT_TRUE(world.soundCapture.start("/dev/dsp", "", 44100, 2));
    world.device.giveNothing();
    // two seconds of empty reads, as a device gives them; the rate of reads is what is measured
    std::this_thread::sleep_for(std::chrono::seconds(2));
    world.soundCapture.stop();
    const int reads = world.device.reads();
    EXPECT_GE(reads, 10);
    EXPECT_LE(reads, 400);
    EXPECT_TRUE(world.log.problems().empty());
}
