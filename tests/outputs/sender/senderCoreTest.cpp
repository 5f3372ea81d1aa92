// What senderCore remembers of one connection does not outlive it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "base/buffers/lockedRingBuffer.h"
#include "outputs/broadcast/baseBroadcaster.h"
#include "outputs/sender/senderCore.h"
#include "tests/support/freePort.h"
#include "tests/support/waitUntil.h"

namespace {

class testSender : public baseBroadcaster {
public:
    uniString::utf8 protocolName() const override { return uniString::utf8("Test 9"); }
};

// A connection that a drop rule ended leaves no reason behind for the next one: a later drop without
// a warning of its own is not reported with the old text.
TEST(SenderCore, AConnectForgetsTheLastDropReason)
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

} // namespace
