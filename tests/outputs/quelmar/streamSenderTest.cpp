// The version-1 stream sender against the test server: handshake, pacing, misbehaving servers,
// back-off and reconnection. The rings are filled with real MP3 bytes at the stream's rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/quelmar/streamHeaderBlock.h"
#include "tests/outputs/quelmar/streamRig.h"
#include "tests/support/scopedGlobal.h"

namespace {

using namespace outputsTest;

constexpr double mp3BytesPerSecond = 16000.0; // 128 kbit/s

// The cast drops fractions of a millisecond, so 0.05 becomes 50 ms and anything below 0.001 does
// not sleep at all.
void sleepSeconds(double s)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s * 1000)));
}

// Polls every 50 ms. The test runs once more after the deadline, so a condition that came true
// during the last sleep still counts, and it is evaluated even when seconds is 0.
template <class Test>
bool waitUntil(Test test, double seconds)
{
    const double until = now() + seconds;
    while (now() < until) {
        if (test())
            return true;
        sleepSeconds(0.05);
    }
    return test();
}

// The stop flag, the time multiplier, the options and the replay gain head start are shared by the
// whole process, so the fixture puts them into a known state around each test.
class StreamSender : public ::testing::Test {
protected:
    void SetUp() override
    {
        setStopRequested(false);
        setTimeMultiplier(1);
        // The sender does not connect before this event, so without it every test that expects a
        // connection would run into its timeout.
        signalReplayGainEvent();
    }
    void TearDown() override
    {
        setStopRequested(false);
        setTimeMultiplier(1);
        gOptions.resetAll();
    }
    // The flag has to go up before the join, because a sender keeps reconnecting until it is set.
    // It is one flag for all senders: finishing one rig also ends any other that is running, and a
    // later sender needs it lowered first.
    static void finish(senderRig& rig)
    {
        setStopRequested(true);
        rig.sender.join();
    }
    // Keeps the lines of one sender when several share the log. The space after the tag is part of
    // the comparison, so a tag ending in port 4100 does not also match the lines of port 41000.
    static std::vector<logLine> linesOf(channelCapture& log, const senderRig& rig, const std::string& fragment)
    {
        std::vector<logLine> found;
        for (const auto& l : log.matching(fragment))
            if (l.text.compare(0, rig.sender.logTag().size() + 1, rig.sender.logTag() + " ") == 0)
                found.push_back(l);
        return found;
    }

    tempFolder dir;
    // Declared before the scoped global that points to it. Members are destroyed in reverse order,
    // so the global pointer is put back while the table still exists.
    broadcastStallManager stalls;
    testSupport::scopedGlobal<broadcastStallManager> stallsInstalled{gBroadcastStallManager, &stalls};
};

// Fixes the exact text and order of the header block. The prebuffer is four seconds of audio:
// 96000 / 8 * 4 = 48000 bytes.
TEST(StreamHeaders, Block)
{
    tempFolder dir;
    gOptions.loadAll(dir.write("s.conf", "streamtitle=Nine\ngenre=Jazz\nstreamurl=http://nine.invalid\nirc=#n\n"
                                         "icq=1\nzup=z\npublic=1\n"));
    EXPECT_EQ(streamHeaderBlock::build(96000, "mp3"),
              "icy-name:Nine\r\nicy-genre:Jazz\r\nicy-url:http://nine.invalid\r\nicy-irc:#n\r\nicy-icq:1\r\n"
              "icy-zup:z\r\nicy-pub:1\r\ncontent-type:audio/mpeg\r\nicy-prebuffer:48000\r\nicy-br:96\r\n\r\n");
    gOptions.resetAll();
    struct typeCase {
        const char* encoder;
        int32_t bitrate;
        const char* fragment;
    };
    // The division by 8 comes first and drops the remainder: 999 / 8 = 124, times 4 is 496, where
    // multiplying first would give 499. The bit rate header is in whole thousands, so 8 and 999
    // both give 0.
    const typeCase cases[] = {
        {"aacp", 64000, "content-type:audio/aacp\r\nicy-prebuffer:32000\r\nicy-br:64\r\n"},
        {"mp3", 8, "content-type:audio/mpeg\r\nicy-prebuffer:4\r\nicy-br:0\r\n"},
        {"mpeg", 999, "content-type:audio/mpeg\r\nicy-prebuffer:496\r\nicy-br:0\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_NE(streamHeaderBlock::build(c.bitrate, c.encoder).find(c.fragment), std::string::npos) << c.encoder;
    // The length is passed because the text holds a NUL, at which a plain literal would end. Line
    // breaks and the NUL are removed, so a setting cannot start a header line of its own.
    EXPECT_EQ(streamHeaderBlock::headerValue(std::string("a\r\nicy-x:1\0b", 12)), "aicy-x:1b");
}

// whether the text holds a complete UTF-8 sequence at its end
bool endsOnBoundary(const std::string& text)
{
    std::size_t i = text.size();
    std::size_t continuation = 0;
    // Steps back over the continuation bytes (10xxxxxx) to the byte that leads the last character.
    while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++continuation;
    }
    // An empty text ends on a boundary; one made of continuation bytes alone has no lead byte and
    // does not.
    if (i == 0)
        return continuation == 0;
    const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
    // The lead byte tells how many bytes must follow. For the euro sign E2 82 AC, E2 needs 2 and 2
    // were counted; cut after E2 82 only 1 was counted, and the text is rejected.
    const std::size_t needs = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    return needs == continuation;
}

TEST(StreamHeaders, LongValuesAreCutToFitTheBlock)
{
    // Three bytes a character, so 1500 of them make 4500 bytes, and a cut at an arbitrary byte
    // would usually split one.
    const std::string euro = "\xE2\x82\xAC";
    std::string euros;
    for (int i = 0; i < 1500; ++i)
        euros += euro;
    // The values are the settings written to the configuration; cut names those that build must
    // report as shortened, in any order.
    struct cutCase {
        const char* what;
        std::map<std::string, std::string> values;
        std::vector<std::string> cut;
    };
    const cutCase cases[] = {
        {"short values stay whole", {{"streamtitle", "Nine"}, {"genre", "Jazz"}}, {}},
        {"one long title", {{"streamtitle", std::string(4000, 'a')}, {"genre", "Jazz"}}, {"streamtitle"}},
        {"two long values share the room", {{"genre", std::string(2000, 'g')}, {"streamurl", std::string(2100, 'u')}},
         {"genre", "streamurl"}},
        {"cut between characters", {{"streamtitle", euros}}, {"streamtitle"}},
        {"every value long", {{"streamtitle", std::string(900, 't')}, {"genre", std::string(900, 'g')},
                              {"streamurl", std::string(900, 'u')}, {"irc", std::string(900, 'i')},
                              {"icq", std::string(900, 'q')}, {"zup", std::string(900, 'z')}},
         {"streamtitle", "genre", "streamurl", "irc", "icq", "zup"}},
    };
    const std::map<std::string, std::string> keys = {{"streamtitle", "icy-name:"}, {"genre", "icy-genre:"},
                                                     {"streamurl", "icy-url:"},   {"irc", "icy-irc:"},
                                                     {"icq", "icy-icq:"},         {"zup", "icy-zup:"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string conf;
        for (const auto& [setting, value] : c.values)
            conf += setting + "=" + value + "\n";
        tempFolder dir;
        gOptions.loadAll(dir.write("s.conf", conf));
        std::vector<streamHeaderBlock::cutSetting> cuts;
        const std::string block = streamHeaderBlock::build(128000, "mp3", streamHeaderBlock::blockLimit, &cuts);
        EXPECT_LE(block.size(), streamHeaderBlock::blockLimit);
        const std::string end = "icy-br:128\r\n\r\n";
        // The closing headers and the empty line must survive every cut: the room is taken from
        // the values, never from the end of the block.
        EXPECT_EQ(block.substr(block.size() - end.size()), end);
        std::vector<std::string> cutNames;
        for (const auto& cut : cuts)
            cutNames.push_back(cut.setting);
        // Both lists are sorted, so the order in which build reports its cuts does not matter.
        std::sort(cutNames.begin(), cutNames.end());
        std::vector<std::string> expected = c.cut;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(cutNames, expected);
        for (const auto& [setting, value] : c.values) {
            const std::string key = keys.at(setting);
            const std::size_t at = block.find(key);
            ASSERT_NE(at, std::string::npos) << setting;
            const std::size_t from = at + key.size();
            // No value in the table holds a line break, so the next one after the key ends the
            // value as it was sent.
            const std::string sent = block.substr(from, block.find("\r\n", from) - from);
            EXPECT_EQ(value.compare(0, sent.size(), sent), 0) << setting << ": not a prefix of the value";
            EXPECT_TRUE(endsOnBoundary(sent)) << setting;
            const bool wasCut = std::find(c.cut.begin(), c.cut.end(), setting) != c.cut.end();
            // Checked in both directions: a setting listed as cut must arrive shorter, and one not
            // listed must arrive whole.
            EXPECT_EQ(sent.size() < value.size(), wasCut) << setting;
            // the room is shared: a cut value still gets a fair part of the block
            if (wasCut) {
                // With one cut value that is at least 3800 bytes, with two 1850 each, with six 550
                // each. It fails if the first long value takes the room and leaves the others next
                // to nothing.
                EXPECT_GE(sent.size(), 3900u / c.cut.size() - 100) << setting;
            }
        }
        gOptions.resetAll();
    }
}

TEST_F(StreamSender, SettingsTooLongForTheMessageBufferAreCutNotFatal)
{
    channelCapture log;
    v1Server server(dir.file("rec"), "pw");
    gOptions.loadAll(dir.write("s.conf", "streamtitle=" + std::string(4000, 'n') + "\ngenre=" + std::string(2000, 'g') + "\n"));
    const std::string mp3 = makeMp3(dir, "tone", 10, 440, 128);
    stopOnExit stopGuard;
    {
        // a password longer than the buffer: cut, refused by the server, and the sender goes on
        senderRig rig(server.basePort(), std::string(5000, 'p'), 128000);
        rig.sender.start();
        ASSERT_TRUE(log.waitFor("Got response from server[invalid password]", 10));
        // Asked before finish(), which raises the same flag itself.
        EXPECT_FALSE(stopRequested());
        EXPECT_EQ(linesOf(log, rig, "The setting password is 5000 bytes; only 4094 are sent").size(), 1u);
        finish(rig);
        // finish() left the flag up; the second sender would end at once if it were not lowered
        // here.
        setStopRequested(false);
    }
    senderRig rig(server.basePort(), "pw", 128000);
    rig.sender.start();
    ringFeeder feeder({&rig.ring}, mp3, mp3BytesPerSecond);
    ASSERT_TRUE(waitUntil([&] { return !server.arrivals().empty(); }, 15));
    EXPECT_FALSE(stopRequested());
    finish(rig);
    feeder.stop();
    gOptions.resetAll();

    const auto connections = server.connections();
    ASSERT_FALSE(connections.empty());
    EXPECT_TRUE(connections.back().accepted);
    EXPECT_NE(connections.back().headers.find("icy-name:nnnn"), std::string::npos);
    EXPECT_NE(connections.back().headers.find("icy-br:128"), std::string::npos);
    // A value that was cut is logged once for each setting, and the check for type 'E' below makes
    // sure that none of this is reported as an error.
    for (const char* setting : {"streamtitle", "genre"})
        EXPECT_EQ(linesOf(log, rig, std::string("The setting ") + setting + " is ").size(), 1u) << setting;
    EXPECT_TRUE(log.ofType('E').empty());
}

TEST_F(StreamSender, StreamsAtItsRateAndTheStreamDecodes)
{
    channelCapture log;
    v1Server server(dir.file("rec"), "pw");
    // Sixty seconds are enough: 12 s of running at four times the speed use 48 s of audio.
    const std::string mp3 = makeMp3(dir, "tone", 60, 440, 128);
    const int multiplier = 4; // four seconds of audio a second
    setTimeMultiplier(multiplier);
    senderRig rig(server.basePort(), "pw", 128000);
    rig.sender.start();
    ringFeeder feeder({&rig.ring}, mp3, multiplier * mp3BytesPerSecond);
    // Declared after the rig and the feeder and so destroyed before them: when an assertion leaves
    // the test early, the flag is already up by the time the sender is torn down.
    stopOnExit stopGuard;
    sleepSeconds(12);
    finish(rig);
    feeder.stop();

    const auto connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections[0].accepted);
    for (const char* header : {"icy-br:128", "content-type:audio/mpeg", "icy-prebuffer:64000", "icy-name:N/A"})
        EXPECT_NE(connections[0].headers.find(header), std::string::npos) << header;

    const std::string got = connectionBytes(server, 1);
    // 4 * 16000 * 9 = 576000 bytes, which leaves three of the twelve seconds for the connect and
    // the start.
    ASSERT_GT(got.size(), static_cast<std::size_t>(multiplier * mp3BytesPerSecond * 9));
    EXPECT_TRUE(got == mp3.substr(0, got.size())) << "the audio arrives unchanged and in order";
    // The sender's thread has been joined, so its counters no longer move and can be compared
    // exactly with what the server recorded.
    EXPECT_EQ(rig.sender.totalSent(), got.size());
    EXPECT_EQ(rig.sender.getBytesSent(), got.size());

    // 20 s of audio from 5 s of audio after the connection, in two overlapping windows
    const double first = connectionSpan(server, 1).first;
    const double window = 20.0 / multiplier;
    // In real time the windows start 1.25 s and 2.5 s after the first arrival and last 5 s. Each
    // should hold 4 * 16000 * 5 = 320000 bytes, give or take 32000.
    for (double start : {first + 5.0 / multiplier, first + 10.0 / multiplier}) {
        const double bytes = static_cast<double>(bytesBetween(server, 1, start, start + window));
        EXPECT_NEAR(bytes, multiplier * mp3BytesPerSecond * window, 0.1 * multiplier * mp3BytesPerSecond * window);
    }

    const std::string recorded = dir.write("recorded.mp3", got);
    const std::string format = probe(recorded);
    for (const char* field : {"codec_name=mp3", "sample_rate=44100", "channels=2"})
        EXPECT_NE(format.find(field), std::string::npos) << format;
    std::string problems;
    EXPECT_TRUE(decodes(recorded, problems)) << problems;
    EXPECT_TRUE(linesOf(log, rig, "Disconnecting").empty());
    EXPECT_EQ(linesOf(log, rig, "Host server gave success (OK2)").size(), 1u);
}

TEST_F(StreamSender, ServerThatStopsReadingForAWhileLosesNothing)
{
    channelCapture log;
    v1Server server(dir.file("rec"), "pw", {"--mode", "pause=3@2"});
    const std::string mp3 = makeMp3(dir, "tone", 30, 440, 128);
    senderRig rig(server.basePort(), "pw", 128000);
    rig.sender.start();
    ringFeeder feeder({&rig.ring}, mp3, mp3BytesPerSecond);
    stopOnExit stopGuard;
    sleepSeconds(10);
    finish(rig);
    feeder.stop();

    EXPECT_EQ(server.connections().size(), 1u);
    EXPECT_TRUE(linesOf(log, rig, "Disconnecting").empty());
    const std::string got = connectionBytes(server, 1);
    // Seven of the ten seconds, 112000 bytes. The total only shows that the stream went on; the
    // comparison with the start of the file shows that nothing was skipped or repeated.
    EXPECT_GE(got.size(), static_cast<std::size_t>(mp3BytesPerSecond * 7));
    EXPECT_TRUE(got == mp3.substr(0, got.size()));
    // the server really paused
    double longestGap = 0, last = 0;
    for (const auto& a : server.arrivals()) {
        // The first arrival has no predecessor; without this test its whole clock time would count
        // as a gap.
        if (last > 0)
            longestGap = std::max(longestGap, a.at - last);
        last = a.at;
    }
    EXPECT_GE(longestGap, 2.5);
}

TEST_F(StreamSender, MisbehavingServerIsDroppedAndTheOtherKeepsItsRate)
{
    struct badCase {
        const char* mode;
        const char* warning;
        double earliest; // seconds after the connect
    };
    const badCase cases[] = {
        {"silent", "did not accept the stream within 5s", 5.0},
        {"halfrate", "reads too slowly", 5.0},
    };
    const std::string mp3 = makeMp3(dir, "tone", 40, 440, 128);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The previous case ended by raising the flag, so it is lowered before new senders start.
        setStopRequested(false);
        channelCapture log;
        tempFolder recs;
        v1Server bad(recs.file("bad"), "pw", {"--mode", c.mode});
        v1Server good(recs.file("good"), "pw");
        senderRig badRig(bad.basePort(), "pw", 128000);
        senderRig goodRig(good.basePort(), "pw", 128000);
        badRig.sender.start();
        goodRig.sender.start();
        // One feeder fills both rings with the same audio at the same rate, so a difference
        // between the two connections comes from the servers.
        ringFeeder feeder({&badRig.ring, &goodRig.ring}, mp3, mp3BytesPerSecond);
        stopOnExit stopGuard;
        ASSERT_TRUE(waitUntil([&] { return !linesOf(log, badRig, c.warning).empty(); }, 20));
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto span = connectionSpan(good, 1);
                // The rate is measured up to 10 s after the first arrival, so the good connection
                // has to span a little more than that before the senders are stopped.
                return span.first > 0 && span.second - span.first > 10.5;
            },
            15));
        // One flag ends both senders, so it is raised once and both are joined after it.
        setStopRequested(true);
        badRig.sender.join();
        goodRig.sender.join();
        feeder.stop();

        const auto connected = linesOf(log, badRig, "Connected to host server");
        const auto dropped = linesOf(log, badRig, c.warning);
        ASSERT_FALSE(connected.empty());
        // both times are the logger's, which writes each line a little after it was posted
        EXPECT_GE(dropped[0].at - connected[0].at, c.earliest - 0.2);
        EXPECT_EQ(good.connections().size(), 1u);
        EXPECT_TRUE(linesOf(log, goodRig, "Disconnecting").empty());
        const double first = connectionSpan(good, 1).first;
        // The first two seconds are left out as the start of the stream. The eight that remain
        // should hold 128000 bytes, within 12800.
        const double bytes = static_cast<double>(bytesBetween(good, 1, first + 2, first + 10));
        EXPECT_NEAR(bytes, mp3BytesPerSecond * 8, mp3BytesPerSecond * 0.8);
    }
}

TEST_F(StreamSender, RefusedPasswordBacksOff)
{
    channelCapture log;
    v1Server server(dir.file("rec"), "pw", {"--mode", "refuse"});
    senderRig rig(server.basePort(), "pw", 128000);
    // Atomic because the callback can run on the sender's thread while this one goes on.
    std::atomic<int> lost{0};
    rig.sender.setOnStreamLost([&lost] { ++lost; });
    rig.sender.start();
    const std::string mp3 = makeMp3(dir, "tone", 30, 440, 128);
    ringFeeder feeder({&rig.ring}, mp3, mp3BytesPerSecond);
    stopOnExit stopGuard;
    // The result is kept and asserted only after the sender and the feeder have ended, so a
    // failure here leaves no thread running.
    const bool twice = waitUntil([&] { return server.connections().size() >= 2; }, 25);
    finish(rig);
    feeder.stop();
    ASSERT_TRUE(twice);
    const auto connections = server.connections();
    EXPECT_FALSE(connections[0].accepted);
    // the wait is the one the line announces
    EXPECT_GE(connections[1].at - connections[0].at, 10.0);
    EXPECT_LT(connections[1].at - connections[0].at, 12.0);
    EXPECT_FALSE(linesOf(log, rig, "Got response from server[invalid password]").empty());
    // the line names the endpoint and what the server said
    EXPECT_EQ(rig.sender.logTag(), "[STREAM] 127.0.0.1:" + std::to_string(server.basePort()));
    // The server's reply is quoted in the log with its control bytes written out as \x0D\x0A, so a
    // reply cannot break the log line.
    EXPECT_FALSE(linesOf(log, rig,
                         "Disconnecting from stream host [waiting 10s]: the server refused the login after "
                         "\"invalid password\\x0D\\x0A\"").empty());
    EXPECT_TRUE(server.arrivals().empty());
    EXPECT_EQ(lost.load(), 0) << "a connection that never streamed has no title to hand on";
}

TEST_F(StreamSender, WaitsForTheReplayGainHeadStart)
{
    v1Server server(dir.file("rec"), "pw");
    // Closes the head start that SetUp opened. It must come before the sender starts, or the
    // sender could connect right away.
    resetReplayGainHeadStart();
    senderRig rig(server.basePort(), "pw", 128000);
    rig.sender.start();
    stopOnExit stopGuard;
    sleepSeconds(1);
    EXPECT_EQ(rig.sender.connectionCount(), 0u);
    signalReplayGainEvent();
    EXPECT_TRUE(waitUntil([&] { return rig.sender.connectionCount() == 1; }, 5));
    finish(rig);

    // a stop while waiting ends the sender too
    setStopRequested(false);
    resetReplayGainHeadStart();
    senderRig waiting(server.basePort(), "pw", 128000);
    waiting.sender.start();
    // Gives the sender time to reach its wait, so that the stop meets it there and not on its way
    // in.
    sleepSeconds(0.3);
    const double start = now();
    finish(waiting);
    EXPECT_LT(now() - start, 3.0);
    EXPECT_EQ(waiting.sender.connectionCount(), 0u);
    // Leaves the head start open again, as it was when the test body began.
    signalReplayGainEvent();
}

TEST_F(StreamSender, OverLongReplyLineDropsTheConnectionOnly)
{
    channelCapture log;
    v1Server server(dir.file("rec"), "pw", {"--mode", "longline"});
    senderRig rig(server.basePort(), "pw", 128000);
    rig.sender.start();
    stopOnExit stopGuard;
    const bool dropped = waitUntil([&] { return !linesOf(log, rig, "Disconnecting from stream host").empty(); }, 8);
    // Must stand before finish(), which raises this flag itself and would make the check fail.
    EXPECT_FALSE(stopRequested()) << "outside input never stops the program";
    finish(rig);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(linesOf(log, rig, "Reply line from server too long").size(), 1u);
    EXPECT_TRUE(server.arrivals().empty());
}

TEST_F(StreamSender, ReconnectsAfterTheServerComesBack)
{
    const std::string mp3 = makeMp3(dir, "tone", 40, 440, 128);
    // alone, the audio waits in the ring for the server; beside a streaming endpoint it is thrown away
    for (int endpoints : {1, 2}) {
        SCOPED_TRACE(endpoints);
        setStopRequested(false);
        channelCapture log;
        tempFolder recs;
        auto first = std::make_unique<v1Server>(recs.file("rec1"), "pw");
        // Noted while the first server runs, because the second one has to listen on the same port
        // for the sender to find it.
        const int port = first->basePort();
        v1Server steady(recs.file("steady"), "pw");
        senderRig rig(port, "pw", 128000);
        // a sender exists for the stall table only when it is an endpoint of this case
        std::unique_ptr<senderRig> steadyRig;
        if (endpoints == 2)
            steadyRig = std::make_unique<senderRig>(steady.basePort(), "pw", 128000);
        std::atomic<int> lost{0};
        rig.sender.setOnStreamLost([&lost] { ++lost; });
        rig.sender.start();
        std::vector<lockedRingBuffer*> rings{&rig.ring};
        if (steadyRig) {
            steadyRig->sender.start();
            rings.push_back(&steadyRig->ring);
        }
        ringFeeder feeder(rings, mp3, mp3BytesPerSecond);
        stopOnExit stopGuard;
        // Six seconds of streaming, three with no server, then a new server on the old port. The
        // sender is told nothing and has to find it through its own back-off.
        sleepSeconds(6);
        first->stop();
        sleepSeconds(3);
        v1Server second(recs.file("rec2"), "pw", {}, port);
        const double restarted = now();
        // Two seconds of audio, 32000 bytes, count as resumed; that also gives the comparisons
        // below enough bytes to work on.
        const bool resumed = waitUntil(
            [&] { return connectionBytes(second, 1).size() > static_cast<std::size_t>(mp3BytesPerSecond * 2); }, 20);
        setStopRequested(true);
        rig.sender.join();
        if (steadyRig)
            steadyRig->sender.join();
        feeder.stop();
        ASSERT_TRUE(resumed);
        EXPECT_LT(connectionSpan(second, 1).first - restarted, 15.0);

        const std::string before = connectionBytes(*first, 1);
        const std::string after = connectionBytes(second, 1);
        ASSERT_TRUE(before == mp3.substr(0, before.size()));
        // The first 4096 bytes of the second connection are looked up in the fed file to learn
        // where the stream went on. All that follows is then compared from that position.
        const std::size_t at = findIn(mp3, after.substr(0, 4096));
        ASSERT_NE(at, std::string::npos) << "the second connection carries the same stream";
        // A position before the end of the first connection's bytes would mean that audio was sent
        // twice.
        EXPECT_GE(at, before.size()) << "the stream goes on, it does not go back";
        EXPECT_TRUE(after == mp3.substr(at, after.size()));
        // Only the lone endpoint has an upper limit, 32000 bytes, on what is lost between the
        // connections. Beside a steady endpoint the audio of the outage is dropped on purpose, so
        // there the gap is not checked.
        if (endpoints == 1) {
            EXPECT_LE(at - before.size(), static_cast<std::size_t>(mp3BytesPerSecond * 2))
                << "at most the chunk in flight is lost";
        } else {
            EXPECT_EQ(steady.connections().size(), 1u);
            const std::string steadyBytes = connectionBytes(steady, 1);
            EXPECT_TRUE(steadyBytes == mp3.substr(0, steadyBytes.size())) << "the other endpoint loses nothing";
        }
        EXPECT_EQ(linesOf(log, rig, "Connected to host server").size(), 2u);
        // The sender is streaming when the stop flag ends it, and that end must not be counted:
        // only the drop in the middle is.
        EXPECT_EQ(lost.load(), 1) << "the live title is handed to the sinks again once";
    }
}

TEST_F(StreamSender, ServerThatIsNotThereGetsOneLongBackOff)
{
    channelCapture log;
    int port = 0;
    {
        // Started only to learn a port that was free a moment ago. The end of the block destroys
        // the server, so the sender's first connect is refused.
        v1Server probeServer(dir.file("probe"), "pw");
        port = probeServer.basePort();
    }
    senderRig rig(port, "pw", 128000);
    rig.sender.start();
    const std::string mp3 = makeMp3(dir, "tone", 60, 440, 128);
    ringFeeder feeder({&rig.ring}, mp3, mp3BytesPerSecond);
    stopOnExit stopGuard;
    ASSERT_TRUE(waitUntil([&] { return !linesOf(log, rig, "Error connecting to stream host [waiting 30s]").empty(); }, 5));
    const double refused = linesOf(log, rig, "Error connecting")[0].at;
    sleepSeconds(3);
    // The server is up about three seconds after the refusal, yet the sender must still sit out
    // its 30 s; the 40 s limit below covers the rest of that wait.
    v1Server server(dir.file("rec"), "pw", {}, port);
    const bool connected = waitUntil([&] { return !server.connections().empty(); }, 40);
    finish(rig);
    feeder.stop();
    ASSERT_TRUE(connected);
    // The limits of 25 and 36 s bracket the announced 30 s and leave room for the logger's delay.
    // A shorter back-off or a second full round would fall outside them.
    EXPECT_GE(server.connections()[0].at - refused, 25.0);
    EXPECT_LT(server.connections()[0].at - refused, 36.0);
    // Exactly one failed attempt in the whole run; a retry during the wait would have added
    // another line or connected too early.
    EXPECT_EQ(linesOf(log, rig, "Error connecting").size(), 1u);
    EXPECT_EQ(linesOf(log, rig, "Error connecting to stream host [waiting 30s]: connection refused").size(), 1u);
}

} // namespace
