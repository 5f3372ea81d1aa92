// What senderCore remembers of one connection does not outlive it, and the stall table knows it is
// down for as long as it does not stream.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "base/buffers/lockedRingBuffer.h"
#include "base/util/stopFlag.h"
#include "outputs/broadcast/baseBroadcaster.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/sender/senderCore.h"
#include "tests/support/freePort.h"
#include "tests/support/scopedGlobal.h"
#include "tests/support/waitUntil.h"

namespace {

class testSender : public baseBroadcaster {
public:
    uniString::utf8 protocolName() const override { return uniString::utf8("Test 9"); }
};

class SenderCore : public ::testing::Test {
protected:
    void SetUp() override { setStopRequested(false); }
    void TearDown() override { setStopRequested(false); }
    // the back-off's seconds are 10 ms here
    broadcastStallManager stalls{std::chrono::milliseconds(10)};
    testSupport::scopedGlobal<broadcastStallManager> stallsInstalled{gBroadcastStallManager, &stalls};
};

// A connection that a drop rule ended leaves no reason behind for the next one: a later drop without
// a warning of its own is not reported with the old text.
TEST_F(SenderCore, AConnectForgetsTheLastDropReason)
{
    int port = 0;
    const int listener = testSupport::listenOnLoopback(8, port);
    testSender sender;
    lockedRingBuffer ring(1024);
    senderCore core(sender, ring, 128000, "[TEST] ", [] { return false; });

    ASSERT_EQ(core.connect("127.0.0.1", static_cast<uint16_t>(port)), serverConnect::outcome::connected);
    ASSERT_TRUE(testSupport::waitUntil([&] { return core.notStreamingInTime(); }, std::chrono::seconds(20)));
    EXPECT_EQ(core.dropReason(), "Server did not accept the stream within 5s");
    core.disconnect();

    ASSERT_EQ(core.connect("127.0.0.1", static_cast<uint16_t>(port)), serverConnect::outcome::connected);
    EXPECT_EQ(core.dropReason(), "");
    core.disconnect();
    ::close(listener);
}

// Beside a streaming endpoint, the half ring the back-off waited for is what the next connection starts
// with: the rest of the back-off leaves it, and empties only a ring near full.
TEST_F(SenderCore, TheBackOffKeepsTheAudioItWaitedFor)
{
    const struct {
        uint32_t written;
        uint32_t kept;
    } cases[] = {{2100, 2100}, {3500, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        testSender sender;
        testSender streaming;
        lockedRingBuffer ring(4096);
        senderCore core(sender, ring, 128000, "[TEST] ", [] { return false; });
        const std::string audio(c.written, 'a');
        ASSERT_EQ(ring.write(audio.data(), c.written), c.written);
        // the data wait ends after its first step; four steps of it are left
        core.backOff(0, 5);
        EXPECT_EQ(ring.fill(), c.kept);
        EXPECT_EQ(stalls.stalledCount(), 0);
    }
}

// From the connect to the stream, and from a drop through the whole back-off (its wait for data
// included), the sender is marked stalled: its ring then says nothing of what a server holds.
TEST_F(SenderCore, ASenderIsStalledUntilItStreams)
{
    testSender sender;
    lockedRingBuffer ring(4096);
    senderCore core(sender, ring, 128000, "[TEST] ", [] { return false; });
    EXPECT_EQ(core.connect("127.0.0.1", static_cast<uint16_t>(testSupport::freePort())),
              serverConnect::outcome::refused);
    EXPECT_TRUE(stalls.isStalled(&sender)) << "a failed connect";
    core.backOff(1, 2);
    EXPECT_TRUE(stalls.isStalled(&sender)) << "after the back-off";

    int port = 0;
    const int listener = testSupport::listenOnLoopback(8, port);
    ASSERT_EQ(core.connect("127.0.0.1", static_cast<uint16_t>(port)), serverConnect::outcome::connected);
    EXPECT_TRUE(stalls.isStalled(&sender)) << "connected, not yet streaming";
    core.startStreaming();
    EXPECT_FALSE(stalls.isStalled(&sender)) << "streaming";
    core.disconnect();
    EXPECT_TRUE(stalls.isStalled(&sender)) << "dropped";
    ::close(listener);
}

// A sender that goes while stalled leaves the table's count right for the others.
TEST_F(SenderCore, ASenderThatGoesWhileStalledIsNoLongerCounted)
{
    {
        testSender sender;
        stalls.setStall(&sender, true);
        EXPECT_EQ(stalls.stalledCount(), 1);
    }
    EXPECT_EQ(stalls.stalledCount(), 0);
    EXPECT_EQ(stalls.registeredCount(), 0);
}

} // namespace
