// The stall table, the back-off waits and the broadcaster base.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/buffers/lockedRingBuffer.h"
#include "base/util/stopFlag.h"
#include "outputs/broadcast/baseBroadcaster.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "tests/outputs/support/outputsTestSupport.h"
#include "tests/support/scopedGlobal.h"

namespace {

// Adds nothing but a name, so the tests see the behaviour of baseBroadcaster itself. Creating one
// registers it with the installed stall manager and destroying it takes it out again, which the
// counts below rely on.
class testSender : public baseBroadcaster {
public:
    uniString::utf8 protocolName() const override { return uniString::utf8("Test 9"); }
};

class StallManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stop flag is shared by the whole process. If one test left it raised, the waits in
        // the next would end early.
        setStopRequested(false);
    }
    void TearDown() override
    {
        setStopRequested(false);
    }
    broadcastStallManager manager;
    // Declared after the manager so that it is uninstalled before the manager is destroyed.
    // Senders are locals of the tests and are gone by then.
    testSupport::scopedGlobal<broadcastStallManager> managerInstalled{gBroadcastStallManager, &manager};
};

// Gives the message of a logic_error, or an empty string when nothing was thrown. Exceptions of
// other kinds pass through and fail the test.
std::string logicErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "";
}

TEST_F(StallManager, MisuseIsReported)
{
    testSender a;
    // Just an address to look up, with no object behind it, so the manager has to refuse it
    // without dereferencing it.
    testSender* unknown = reinterpret_cast<testSender*>(0x10);
    // The constructor has registered the sender already, so this is the second time. The count of
    // 1 afterwards shows that the refused call left the table alone.
    EXPECT_EQ(logicErrorOf([&] { manager.registerBroadcaster(&a); }), "registerBroadcaster broadcaster already registered");
    EXPECT_EQ(manager.registeredCount(), 1);
    EXPECT_EQ(logicErrorOf([&] { manager.unregisterBroadcaster(unknown); }),
              "unregisterBroadcaster broadcaster not registered");
    EXPECT_EQ(logicErrorOf([&] { manager.setStall(unknown, true); }), "setStall broadcaster not registered");
    EXPECT_EQ(logicErrorOf([&] { manager.clearWhileWaiting(unknown); }),
              "clearWhileWaiting broadcaster not registered");
    EXPECT_EQ(logicErrorOf([&] { manager.clearWhileWaiting(&a); }),
              "clearWhileWaiting broadcaster is not marked as stalled");
}

TEST_F(StallManager, WhenAStalledRingIsEmptied)
{
    struct clearCase {
        int senders;
        int stalled;
        bool timed;
        bool clear;
    };
    // A stalled ring is emptied when the content is timed or at least one sender still streams. So
    // 2 senders with 1 stalled gives true, and 2 with 2 stalled gives false unless timed.
    const clearCase cases[] = {
        {1, 1, false, false}, // alone on the playlist: the programme waits
        {1, 1, true, true},
        {2, 1, false, true},  // the other one still streams
        {2, 2, false, false},
        {3, 3, true, true},
        {3, 2, false, true},
    };
    for (const auto& c : cases) {
        // The vector lives for one round only, so its senders unregister before the next case and
        // the totals start from zero.
        std::vector<std::unique_ptr<testSender>> senders;
        for (int i = 0; i < c.senders; ++i)
            senders.push_back(std::make_unique<testSender>());
        manager.setTimedContent(c.timed);
        for (int i = 0; i < c.stalled; ++i)
            manager.setStall(senders[i].get(), true);
        manager.setStall(senders[0].get(), true); // the same flag again changes nothing
        EXPECT_EQ(manager.stalledCount(), c.stalled);
        EXPECT_EQ(manager.clearWhileWaiting(senders[0].get()), c.clear)
            << c.senders << " senders, " << c.stalled << " stalled, timed " << c.timed;
        for (int i = 0; i < c.stalled; ++i)
            manager.setStall(senders[i].get(), false);
        EXPECT_EQ(manager.stalledCount(), 0);
    }
    EXPECT_EQ(manager.registeredCount(), 0);
}

TEST_F(StallManager, WaitWhileStalledEmptiesOnlyWhenAllowed)
{
    testSender alone;
    lockedRingBuffer ring(1024);
    ring.write("abcdefgh", 8);
    // With a wait of zero seconds the ring keeps its 8 bytes and no stall mark stays behind.
    broadcastStallManager::waitWhileStalled(&alone, 0, ring);
    EXPECT_EQ(manager.stalledCount(), 0);
    EXPECT_EQ(ring.fill(), 8u);

    broadcastStallManager::waitWhileStalled(&alone, 1, ring);
    EXPECT_EQ(ring.fill(), 8u) << "the only sender, playlist: the audio stays";
    EXPECT_EQ(manager.stalledCount(), 0);

    // The same call as before now has a different result, because creating this sender leaves one
    // that is not stalled.
    testSender other;
    broadcastStallManager::waitWhileStalled(&alone, 1, ring);
    EXPECT_EQ(ring.fill(), 0u) << "another sender streams: the stalled ring is emptied";
    EXPECT_EQ(manager.stalledCount(), 0);
}

TEST_F(StallManager, StopEndsALongWaitAndUnmarks)
{
    testSender sender;
    lockedRingBuffer ring(1024);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        setStopRequested(true);
    });
    const double start = outputsTest::now();
    // The stop comes after 0.3 of the 25 seconds. The bound of 10 leaves room for a slow machine
    // and still proves that the wait was cut short.
    broadcastStallManager::waitWhileStalled(&sender, 25, ring);
    const double took = outputsTest::now() - start;
    // The thread must be joined before it goes out of scope, or its destructor would end the
    // program.
    stopper.join();
    EXPECT_LT(took, 10.0);
    EXPECT_EQ(manager.stalledCount(), 0);
}

TEST_F(StallManager, WaitForDataEndsAfterASleepOnceHalfFull)
{
    testSender sender;
    lockedRingBuffer ring(16);
    // 8 of 16 bytes is half full before the wait even begins. One sleep of about a second is
    // expected all the same, but not the full 5 seconds.
    ring.write("12345678", 8);
    const double start = outputsTest::now();
    broadcastStallManager::waitForData(&sender, 5, ring);
    const double took = outputsTest::now() - start;
    EXPECT_GE(took, 0.99);
    EXPECT_LT(took, 4.0);
}

TEST_F(StallManager, TimedContentChangeIsLoggedOnce)
{
    outputsTest::channelCapture log;
    manager.setTimedContent(true);
    manager.setTimedContent(true);
    manager.setTimedContent(false);
    // Waiting for the last message means the earlier ones have been delivered before they are
    // counted.
    ASSERT_TRUE(log.waitFor("set to FALSE", 2));
    EXPECT_EQ(log.matching("[BROADCASTSTALLMANAGER] Timed content set to TRUE").size(), 1u);
    EXPECT_EQ(log.matching("[BROADCASTSTALLMANAGER] Timed content set to FALSE").size(), 1u);
}

TEST_F(StallManager, BroadcasterBase)
{
    testSender sender;
    sender.setStatus("OK");
    sender.addBytesSent(5);
    sender.addBytesSent(7);
    EXPECT_EQ(sender.getStatus().toStdString(), "OK");
    EXPECT_EQ(sender.getBytesSent(), 12u);
    for (int which = 0; which < 2; ++which) {
        try {
            // The base class must refuse before it uses the file, since the pointer is null. The
            // expected message contains the name returned by protocolName.
            if (which == 0)
                sender.relaySpecialFile(nullptr, "intro", 1);
            else
                sender.clearSpecialFile(0);
            ADD_FAILURE() << "special files are refused";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Internal error. Test 9 does not support special file relays");
        }
    }
}

} // namespace
