// Capture's life on the main thread: starts with the same values, restarts with others, and a read
// error that hands the air back until capture is started again.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/sources/sourceId.h"
#include "outputs/manager/sourceAndEndpointManager.h"
#include "tests/audio/capture/captureWorld.h"
#include "tests/support/waitUntil.h"

using captureTest::captureWorld;

namespace {

// Lets currentSource() follow captureActive for the life of one test. The destructor puts empty
// probes back, because the manager is a global that later tests share.
struct liveProbes {
    liveProbes() {
        sourceAndEndpointManager::liveSourceProbes probes;
        probes.captureRunning = [] { return captureActive.load(); };
        gSourceAndEndpointManager.setLiveSourceProbes(probes);
    }
    ~liveProbes() { gSourceAndEndpointManager.setLiveSourceProbes({}); }
};

struct startValues {
    const char* device;
    const char* input;
    int32_t sampleRate;
    int32_t channels;
};

} // namespace

TEST(captureLifecycle, theSameValuesKeepTheDeviceAndAnyChangeReopensIt) {
    const startValues first{"/dev/dsp1", "line", 44100, 2};
    // opens counts both starts together: 1 means the second start kept the device, 2 means it
    // opened one again.
    struct change {
        const char* what;
        startValues next;
        int opens;
    };
    const std::vector<change> cases = {
        {"the same four", first, 1},
        {"the rate", {"/dev/dsp1", "line", 48000, 2}, 2},
        {"the channels", {"/dev/dsp1", "line", 44100, 1}, 2},
        {"the device", {"/dev/dsp2", "line", 44100, 2}, 2},
        {"the input", {"/dev/dsp1", "mic", 44100, 2}, 2},
    };
    // A new world for each case starts the fake's counters at zero, so the counts below belong to
    // these two starts alone.
    for (const change& c : cases) {
        SCOPED_TRACE(c.what);
        captureWorld world;
        ASSERT_TRUE(world.soundCapture.start(first.device, first.input, first.sampleRate, first.channels));
        EXPECT_TRUE(captureActive);
        EXPECT_TRUE(world.soundCapture.start(c.next.device, c.next.input, c.next.sampleRate, c.next.channels));
        EXPECT_TRUE(captureActive);
        EXPECT_EQ(world.device.opens(), c.opens);
        // A reopening has to close the old device first or last, but once: 2 opens go with 1
        // close, and 1 open with none.
        EXPECT_EQ(world.device.closes(), c.opens - 1);
        EXPECT_TRUE(world.device.isOpen());
        EXPECT_EQ(world.device.openedPath(), c.next.device);
        // In the unchanged case the last rate asked is still the 44100 of the first start.
        EXPECT_EQ(world.device.askedRates().back(), c.next.sampleRate);
        EXPECT_TRUE(world.log.problems().empty());
        world.soundCapture.stop();
        EXPECT_FALSE(captureActive);
        EXPECT_FALSE(world.device.isOpen());
    }
}

TEST(captureLifecycle, aReadErrorHandsTheAirBackUntilTheNextStart) {
    // Declared before the world, so the probes are still set while the world's capture stops.
    liveProbes probes;
    captureWorld world;
    ASSERT_TRUE(world.soundCapture.start("/dev/dsp", "", 44100, 2));
    EXPECT_EQ(world.log.ofType('I'), std::vector<std::string>{"[captureUnix] Opening audio device /dev/dsp"});
    EXPECT_EQ(gSourceAndEndpointManager.currentSource().kind(), sourceKind::capture);
    world.device.deliver(1000, 2);
    // drained() turns true when a read finds nothing left, which means the thread has come back
    // from the read that took the last bytes. Checking the fill before that would race with the
    // thread.
    ASSERT_TRUE(testSupport::waitUntil([&] { return world.device.drained(); }));
    // 1000 frames of 2 channels at 2 bytes a sample are 4000 bytes.
    EXPECT_EQ(world.ring.fill(), 4000u);

    world.device.failReads(EIO);
    ASSERT_TRUE(world.log.waitFor("[captureUnix] " + std::string(std::strerror(EIO)), 10));
    EXPECT_EQ(world.log.ofType('E'), std::vector<std::string>{"[captureUnix] Input/output error"});
    // The thread may log the error before it has closed the device, so the closing is polled.
    // captureActive is then read without a wait: it must already be false once the device is seen
    // closed.
    ASSERT_TRUE(testSupport::waitUntil([&] { return !world.device.isOpen(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(captureActive);
    EXPECT_EQ(gSourceAndEndpointManager.currentSource().kind(), sourceKind::playlist);

    // the same values start a new thread on the device opened again
    const int readsBefore = world.device.reads();
    ASSERT_TRUE(world.soundCapture.start("/dev/dsp", "", 44100, 2));
    EXPECT_TRUE(captureActive);
    EXPECT_EQ(gSourceAndEndpointManager.currentSource().kind(), sourceKind::capture);
    EXPECT_EQ(world.device.opens(), 2);
    EXPECT_TRUE(world.device.isOpen());
    // Nothing has been delivered since the reopening, so a second new read shows that the first
    // one timed out and the thread carried on.
    EXPECT_TRUE(testSupport::waitUntil([&] { return world.device.reads() > readsBefore + 1; }));
    // nothing of the earlier run is left in the ring
    EXPECT_EQ(world.ring.fill(), 0u);
    // 10 frames of 2 channels are 40 bytes, and the ring was empty, so the fill must reach exactly
    // 40.
    world.device.deliver(10, 2);
    EXPECT_TRUE(testSupport::waitUntil([&] { return world.ring.fill() == 40u; }));
}
