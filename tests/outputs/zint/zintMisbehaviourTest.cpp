// Framed servers that misbehave while a version-1 endpoint streams beside them in lock step: each
// bad server costs only its own connection, and the version-1 endpoint keeps its rate.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/quelmar/quelmarStream.h"
#include "tests/outputs/zint/zintRig.h"
#include "tests/support/scopedGlobal.h"
#include "tests/support/waitUntil.h"

namespace {

using namespace outputsTest;
using testSupport::waitUntil;

// 128000 bits per second / 8. It paces the feeder and is the rate the version-1 endpoint is
// measured against.
constexpr double mp3BytesPerSecond = 16000.0; // 128 kbit/s

// a test that leaves early still ends the sender threads before their join
struct stopOnExit {
    ~stopOnExit() { setStopRequested(true); }
};

// One feeder gives the same MP3 to four framed rigs and one version-1 stream. Three framed servers
// lose their connection and one only pauses; the last checks are on what that cost the version-1
// stream.
TEST(FramedMisbehaviour, EachBadServerCostsOnlyItsConnection)
{
    // The guard below sets the stop flag on every exit, so a test that runs after another finds it
    // set and has to clear it before starting senders.
    setStopRequested(false);
    setTimeMultiplier(1);
    signalReplayGainEvent();
    tempFolder dir;
    broadcastStallManager stalls;
    testSupport::scopedGlobal<broadcastStallManager> installed{gBroadcastStallManager, &stalls};
    channelCapture log;

    v1Server plainServer(dir.file("v1"), "pw");
    // 262144 bytes are about 16 s of audio at 16000 bytes a second. The rigs' rings have the same
    // size, so the 48000 bytes of a 3 s pause fit.
    lockedRingBuffer plainRing(262144);
    Tthread<quelmarStream> plain(uniString::utf8("127.0.0.1"), plainServer.basePort(), uniString::utf8("pw"), 128000,
                                 uniString::utf8("mp3"), plainRing);

    struct badServer {
        const char* what;
        std::vector<std::string> modes;
        std::string reason; // empty: the connection stays
    };
    // The order counts: rigs[i] is built from cases[i], and the checks below pick rigs 0, 1 and 3
    // by position.
    const badServer cases[] = {
        {"stops reading", {"pause=100@2"}, "Stream host reads too slowly, more than 5s behind"},
        {"a 3 s pause", {"pause=3@2"}, ""},
        {"half rate", {"halfrate"}, "Stream host reads too slowly, more than 5s behind"},
        {"closes", {"close=4"}, "Stream host closed the connection"},
    };
    std::vector<std::unique_ptr<framedRig>> rigs;
    // Declared after the plain sender and the rigs, so it is destroyed before them: a failed
    // ASSERT sets the stop flag before their destructors run.
    stopOnExit stopGuard;
    for (const auto& c : cases)
        rigs.push_back(std::make_unique<framedRig>(dir.file("framed" + std::to_string(rigs.size())), c.modes,
                                                   framedSettings(0, true)));
    std::vector<lockedRingBuffer*> rings = {&plainRing};
    for (auto& r : rigs) {
        r->sender.start();
        rings.push_back(&r->ring);
    }
    plain.start();
    for (auto& r : rigs)
        ASSERT_TRUE(waitUntil([&] { return r->sender.getStatus().toStdString() == "OK"; }, std::chrono::seconds(20)));
    const std::string mp3 = makeMp3(dir, "tone", 60, 440, 128);
    ringFeeder feeder(rings, mp3, mp3BytesPerSecond);
    const double start = now();

    // the title the closing server had goes again after the reconnection
    titleRecord title;
    title.title = uniString::utf8("Again");
    title.relayedTitle = true;
    title.dueTime = static_cast<int64_t>(timeMillis());
    framedRig& closing = *rigs[3];
    closing.sender.putTimedTitle(title);

    for (std::size_t i = 0; i < rigs.size(); ++i) {
        // The 3 s pause stays under the 5 s limit, so that rig has no disconnection to wait for.
        if (cases[i].reason.empty())
            continue;
        SCOPED_TRACE(cases[i].what);
        const std::string status = "Disconnected - " + cases[i].reason;
        // At half rate the lag grows by half a second each second, so 5 s behind takes about 10 s;
        // the limit leaves room for what the sockets buffer.
        ASSERT_TRUE(waitUntil([&] { return rigs[i]->sender.getStatus().toStdString() == status; },
                              std::chrono::seconds(25)))
            << rigs[i]->sender.getStatus().toStdString();
    }
    // "stops reading" from 2 s after standby: 5 s behind before the drop
    std::vector<logLine> stopped;
    // The tag narrows the log to this rig, since the half-rate rig is dropped for the same reason.
    for (const auto& l : log.matching(rigs[0]->sender.logTag() + " Stream host reads too slowly"))
        if (l.type == 'W')
            stopped.push_back(l);
    ASSERT_EQ(stopped.size(), 1u);
    // With audio fed in real time, a connection cannot be 5 s behind sooner than 5 s after feeding
    // began.
    EXPECT_GE(stopped[0].at - start, 5.0);

    // Both counts must reach 2, as the new connection exists before the title has gone out on it.
    ASSERT_TRUE(waitUntil([&] { return closing.server.connections() == 2 && closing.server.documents().size() == 2; },
                          std::chrono::seconds(45)));
    const auto docs = closing.server.documents();
    EXPECT_EQ(docs[0].connection, 1);
    EXPECT_EQ(docs[1].connection, 2);
    EXPECT_EQ(docs[1].text, docs[0].text);
    EXPECT_NE(docs[1].text.find("Again"), std::string::npos);

    // the pause lost nothing and kept its connection
    framedRig& paused = *rigs[1];
    EXPECT_EQ(paused.server.connections(), 1);
    const std::string audio = paused.server.audio();
    EXPECT_GT(audio.size(), 25 * mp3BytesPerSecond);
    EXPECT_EQ(mp3.compare(0, audio.size(), audio), 0);
    EXPECT_EQ(paused.sender.getStatus().toStdString(), "OK");

    // the version-1 endpoint kept its rate all along
    double first = 0;
    for (const auto& a : plainServer.arrivals())
        if (a.connection == 1) {
            first = a.at;
            break;
        }
    uint64_t bytes = 0;
    // The first 2 s are left out as start-up. The sum is divided by the full 30 s, so a stream
    // that broke off would read low; 14400 to 17600 bytes a second pass.
    for (const auto& a : plainServer.arrivals())
        if (a.connection == 1 && a.at >= first + 2 && a.at < first + 32)
            bytes += a.length;
    EXPECT_NEAR(static_cast<double>(bytes) / 30, mp3BytesPerSecond, mp3BytesPerSecond / 10);
    EXPECT_EQ(plainServer.connections().size(), 1u);

    setStopRequested(true);
    feeder.stop();
    plain.join();
    for (auto& r : rigs)
        r->sender.join();
    setStopRequested(false);
}

// Connection 1 gets the title, 2 to 4 are refused at login and 5 stands. The refusals in between
// must neither use the title up nor make it go out several times.
TEST(FramedMisbehaviour, ATitleGoesOnceAfterRefusedHandshakes)
{
    setStopRequested(false);
    setTimeMultiplier(1);
    signalReplayGainEvent();
    tempFolder dir;
    // the back-off's seconds last 20 ms here
    broadcastStallManager stalls(std::chrono::milliseconds(20));
    testSupport::scopedGlobal<broadcastStallManager> installed{gBroadcastStallManager, &stalls};
    channelCapture log;
    const std::string mp3 = makeMp3(dir, "tone", 30, 440, 128);

    // the first connection streams and closes; the next three logins are refused
    framedRig rig(dir.file("framed"), {"close=3", "refuselogins=2,3,4"}, framedSettings(0, true));
    stopOnExit stopGuard;
    rig.sender.start();
    ASSERT_TRUE(waitUntil([&] { return rig.sender.getStatus().toStdString() == "OK"; }, std::chrono::seconds(20)));
    // audio keeps the sender passing: with an empty ring it would sleep in its wait for data
    ringFeeder feeder({&rig.ring}, mp3, mp3BytesPerSecond);
    titleRecord title;
    title.title = uniString::utf8("Only once");
    title.relayedTitle = true;
    title.dueTime = static_cast<int64_t>(timeMillis());
    rig.sender.putTimedTitle(title);
    // The title has to arrive before the first connection closes, or there would be nothing to
    // send again.
    ASSERT_TRUE(waitUntil([&] { return rig.server.documents().size() == 1; }, std::chrono::seconds(5)));
    // One streaming, three refused and one standing make 5; the status check holds the wait until
    // the fifth has finished its handshake.
    ASSERT_TRUE(waitUntil([&] { return rig.server.connections() >= 5 && rig.sender.getStatus().toStdString() == "OK"; },
                          std::chrono::seconds(30)));
    // what the fifth connection gets within two seconds of its standby
    std::this_thread::sleep_for(std::chrono::seconds(2));
    setStopRequested(true);
    // Joined before the checks, so the sender no longer changes its title queue or sends
    // documents.
    rig.sender.join();

    EXPECT_EQ(rig.sender.logTag(), "[ZINT2] 127.0.0.1:" + std::to_string(rig.server.port()) + " stream 1");
    EXPECT_EQ(log.count('E', rig.sender.logTag() + " Authentication failed because Deny"), 3);
    std::vector<int> connectionOf;
    for (const auto& d : rig.server.documents()) {
        EXPECT_NE(d.text.find("Only once"), std::string::npos);
        connectionOf.push_back(d.connection);
    }
    EXPECT_EQ(connectionOf, (std::vector<int>{1, 5})) << "the title goes once to the connection that stands";
    EXPECT_EQ(rig.sender.queuedTitles(), 0u);
}

} // namespace
