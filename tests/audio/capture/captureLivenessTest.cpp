// A device that stalls or gives nothing neither holds a stop nor keeps the capture thread busy.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
    // empty reads as a device gives them, for less than the time that ends capture; the rate of reads
    // is what is measured
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    world.soundCapture.stop();
    const int reads = world.device.reads();
    EXPECT_GE(reads, 8);
    EXPECT_LE(reads, 300);
    EXPECT_TRUE(world.log.problems().empty());
}

// A device at its end of file, or one that went away, gives 0 bytes at once for ever: after 2 s that
// is a read error, and the air goes back.
TEST(captureLiveness, aDeviceThatGivesNothingFor2SecondsEndsCapture) {
    captureWorld world;
    ASSERT_TRUE(world.soundCapture.start("/dev/dsp", "", 44100, 2));
    EXPECT_TRUE(captureActive);
    const auto before = std::chrono::steady_clock::now();
    world.device.giveNothing();
    ASSERT_TRUE(world.log.waitFor("[captureUnix] The audio device gave no data for 2 s", 10));
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(world.log.ofType('E'), std::vector<std::string>{"[captureUnix] The audio device gave no data for 2 s"});
    ASSERT_TRUE(testSupport::waitUntil([&] { return !world.device.isOpen(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(captureActive);
    const int reads = world.device.reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(world.device.reads(), reads) << "the ended capture reads no more";
}
