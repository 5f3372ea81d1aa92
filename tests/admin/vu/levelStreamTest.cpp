/*
 * Publishes level pairs and reads the binary stream that each client gets: an HTTP header, then
 * records repeated at the client's period. A record is the byte A5 followed by one level byte for
 * mono or two for stereo. The other tests cover the life of a stream: the limit on clients,
 * shutdown and enabling again, and a client that hangs up.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "admin/vu/vuLevelStream.h"
#include "admin/vu/vuLevelStreams.h"
#include "admin/vu/vuLog.h"
#include "tests/admin/vu/vuSocketPeer.h"
#include "tests/support/channelCapture.h"
#include "tests/support/waitUntil.h"

namespace {

const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: misc/vq-vu\r\n\r\n";

// Finds the record anywhere behind the header, since records repeat and those of earlier levels
// may come first.
bool holdsAfterHeader(const std::string& received, const std::string& record) {
    return received.size() >= header.size() + record.size() && received.compare(0, header.size(), header) == 0 &&
           received.find(record, header.size()) != std::string::npos;
}

TEST(levelStream, sendsTheHeaderAloneUntilLevelsComeThenRecordsOfTheirChannels) {
    vuLevelStreams streams;
    streams.publish(40, 41); // before the client: not its levels
    vuTest::socketPeer peer;
    streams.startStream(10, peer.other());
    ASSERT_TRUE(peer.readUntil([](const std::string& r) { return r.size() >= header.size(); }, 5000));
    EXPECT_FALSE(peer.readUntil([](const std::string& r) { return r.size() > header.size(); }, 200))
        << "records before any block was decoded";
    EXPECT_EQ(peer.received(), header);

    // 57 is hex 39, so the stereo record is A5 39 03.
    streams.publish(57, 3);
    EXPECT_TRUE(peer.readUntil([](const std::string& r) { return holdsAfterHeader(r, std::string("\xA5\x39\x03", 3)); }, 5000));
    // A right level of -1 stands for mono. Two records are matched back to back, because a third
    // byte in each would come between 0C and the next A5.
    streams.publish(12, -1);
    EXPECT_TRUE(peer.readUntil([](const std::string& r) { return holdsAfterHeader(r, std::string("\xA5\x0C\xA5\x0C", 4)); }, 5000))
        << "mono records are two bytes";
}

TEST(levelStream, aPeriodOutsideTheRangeIsClamped) {
    struct row {
        int given;
        int used;
    };
    // The range is 10 to 60000 ms: 0 and -5 are raised to 10, 250 stays and 100000 is cut to
    // 60000.
    for (const row r : {row{0, 10}, row{-5, 10}, row{250, 250}, row{100000, 60000}}) {
        vuPublishedLevels levels{0};
        vuTest::socketPeer peer;
        // Declared last, so the stream is destroyed before the peer and the levels it was given.
        vuLevelStream stream(peer.other(), r.given, levels);
        EXPECT_EQ(stream.periodMs(), r.used) << r.given;
    }
}

TEST(levelStream, periodZeroStillPausesBetweenRecords) {
    vuLevelStreams streams;
    vuTest::socketPeer peer;
    streams.startStream(0, peer.other());
    streams.publish(50, 50);
    peer.readUntil([](const std::string&) { return false; }, 300);
    // Stereo records are three bytes each. The min keeps the unsigned subtraction from wrapping
    // when less than a header has arrived. At the smallest period of 10 ms, 300 ms give about 30
    // records, so the limit of 60 leaves room for timing.
    const std::size_t records = (peer.received().size() - std::min(peer.received().size(), header.size())) / 3;
    EXPECT_GE(records, 1u);
    EXPECT_LE(records, 60u) << "a period of 0 must not send without a pause";
}

TEST(levelStream, theClientAfterTheLastPlaceIsClosedWithAWarning) {
    testSupport::channelCapture lines(vuLog());
    vuLevelStreams streams;
    std::vector<std::unique_ptr<vuTest::socketPeer>> peers;
    // Runs one past maxClients. The peers stay in the vector so that no earlier client hangs up
    // and frees a place.
    for (std::size_t i = 0; i <= vuLevelStreams::maxClients; ++i) {
        peers.push_back(std::make_unique<vuTest::socketPeer>());
        streams.startStream(1000, peers.back()->other());
    }
    EXPECT_EQ(streams.activeCount(), vuLevelStreams::maxClients);
    EXPECT_TRUE(peers.back()->closedWithin(2000));
    // A refused client is closed without even the header.
    EXPECT_EQ(peers.back()->received(), "");
    EXPECT_TRUE(lines.waitFor("one more is refused", 2));
}

TEST(levelStream, shutdownEndsEveryClientAndRefusesNewOnesUntilEnabled) {
    vuLevelStreams streams;
    vuTest::socketPeer first;
    // The period of 1000 ms is longer than the 900 allowed below, so shutdown passes only if it
    // wakes a waiting stream.
    streams.startStream(1000, first.other());
    const auto before = std::chrono::steady_clock::now();
    streams.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900)) << "the period wait ends at once";
    EXPECT_TRUE(first.closedWithin(2000));

    vuTest::socketPeer refused;
    streams.startStream(10, refused.other());
    EXPECT_TRUE(refused.closedWithin(2000));
    EXPECT_EQ(refused.received(), "");

    // Shutdown lasts until this call; without it the next client would be closed like the one
    // before.
    streams.enable();
    vuTest::socketPeer served;
    streams.startStream(10, served.other());
    EXPECT_TRUE(served.readUntil([](const std::string& r) { return r == header; }, 5000));
}

TEST(levelStream, aClientThatHangsUpIsFreed) {
    vuLevelStreams streams;
    auto peer = std::make_unique<vuTest::socketPeer>();
    streams.startStream(10, peer->other());
    // With levels published the stream has records to send every 10 ms, so it runs into the closed
    // connection soon after the peer is gone. The place is freed some time later, hence the
    // polling.
    streams.publish(1, 1);
    peer.reset();
    EXPECT_TRUE(testSupport::waitUntil([&] { return streams.activeCount() == 0; }, std::chrono::seconds(5)));
}

} // namespace

namespace {

// a listener that closes its page is the normal end of a client: information, not a warning
TEST(levelStream, aClientThatClosesIsLoggedAsInformation) {
    testSupport::channelCapture lines(vuLog());
    vuLevelStreams streams;
    auto peer = std::make_unique<vuTest::socketPeer>();
    streams.startStream(10, peer->other());
    // Waits for the header, so the client is being served before it closes.
    EXPECT_TRUE(peer->readUntil([](const std::string& r) { return r.size() >= header.size(); }, 5000));
    peer.reset();
    streams.publish(1, 1);
    EXPECT_TRUE(testSupport::waitUntil([&] { return streams.activeCount() == 0; }, std::chrono::seconds(5)));
    EXPECT_TRUE(lines.waitFor("[VUMETERSTREAM] The client closed the connection", 5));
    // Checked after the information line has arrived, so a warning logged before it would be seen
    // here.
    EXPECT_TRUE(lines.problems().empty());
}

} // namespace
