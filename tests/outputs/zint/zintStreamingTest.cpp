// The framed sender once streaming: audio frames by byte credit, titles as XML metadata when due,
// documents in parts, and the special files of version 2.1.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/dsp/dspManager.h"
#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "metadata/core/frameIds.h"
#include "metadata/core/id3v2FrameFactory.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/converter/specialFileConverter.h"
#include "outputs/zint/zintSpecialFiles.h"
#include "tests/outputs/zint/framedRigsTest.h"
#include "tests/support/scopedGlobal.h"
#include "tests/support/waitUntil.h"

namespace {

using namespace outputsTest;
using testSupport::waitUntil;

constexpr double mp3BytesPerSecond = 16000.0; // 128 kbit/s

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Builds on the shared rig fixture, which holds the rigs and the temporary folder. A test adds its
// rigs, waits until they stream and then feeds their rings; the helpers make titles with due times
// in milliseconds and pick the server's frames by type.
class FramedStreaming : public framedRigsTest {
protected:
    // a sender and its server, started
    framedRig& add(const std::vector<std::string>& modes, zint2Broadcaster::settings s)
    {
        // Qualified, as this add hides the one of the base class and would otherwise call itself.
        framedRig& rig = framedRigsTest::add(modes, s);
        rig.sender.start();
        return rig;
    }
    static void waitStreaming(framedRig& rig)
    {
        // ASSERT macros need a function that returns void and leave only that function, so after a
        // failed wait the calling test still runs on.
        ASSERT_TRUE(waitUntil([&] { return rig.sender.getStatus().toStdString() == "OK"; }, std::chrono::seconds(20)))
            << rig.sender.getStatus().toStdString();
    }
    // With relayedTitle set the text is taken as URL-encoded: a plus would leave as a space, so
    // the titles used here hold neither plus nor percent signs.
    static titleRecord relayedTitle(const std::string& text, int64_t dueTime)
    {
        titleRecord t;
        t.title = uniString::utf8(text);
        t.relayedTitle = true;
        t.dueTime = dueTime;
        return t;
    }
    // The document passes through unparsed: the tests send runs of a single letter, which are not
    // XML, and expect the same text at the server.
    static titleRecord relayedDocument(const std::string& xml, int64_t dueTime)
    {
        titleRecord t;
        t.xmlMetadata = uniString::utf8(xml);
        t.relayed3902 = true;
        t.dueTime = dueTime;
        return t;
    }
    static int64_t nowMs() { return static_cast<int64_t>(timeMillis()); }
    std::string writeFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.file(name);
        testSupport::writeFile(path, bytes);
        return path;
    }
    std::vector<framedServer::frame> framesOf(const framedRig& rig, uint16_t type)
    {
        std::vector<framedServer::frame> found;
        for (const auto& f : rig.server.frames())
            if (f.type == type)
                found.push_back(f);
        return found;
    }
};

// Two senders share one feeder and differ in version and in the frame size their server grants.
// The audio must arrive in order, in frames no larger than allowed, and at the pace it was fed.
TEST_F(FramedStreaming, AudioGoesInFramesWithinCreditRateAndGrant)
{
    const std::string mp3 = makeMp3(dir, "tone", 12, 440, 128);
    struct streamCase {
        const char* what;
        bool version21;
        std::vector<std::string> modes;
        std::size_t largestFrame;
    };
    // The bound is the smaller of one second of audio (16000 bytes at 128 kbit/s) and the server's
    // grant, so a grant of 4000 gives 4000.
    const streamCase cases[] = {
        {"2.1, full grant: a second's worth at most", true, {}, 16000},
        {"2, grant 4000", false, {"grant=4000"}, 4000},
    };
    for (const auto& c : cases)
        add(c.modes, framedSettings(0, c.version21));
    std::vector<lockedRingBuffer*> rings;
    for (auto& r : rigs) {
        waitStreaming(*r);
        rings.push_back(&r->ring);
    }
    ringFeeder feeder(rings, mp3, mp3BytesPerSecond);
    std::this_thread::sleep_for(std::chrono::seconds(9));
    for (std::size_t i = 0; i < rigs.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        framedRig& rig = *rigs[i];
        const auto audioFrames = framesOf(rig, 0x7000);
        ASSERT_FALSE(audioFrames.empty());
        for (const auto& f : audioFrames)
            ASSERT_LE(f.length, cases[i].largestFrame);
        const std::string audio = rig.server.audio();
        // 9 s of feeding is 144000 bytes; asking for more than 96000 leaves 3 s for data still on
        // its way.
        ASSERT_GT(audio.size(), 6 * mp3BytesPerSecond);
        EXPECT_EQ(mp3.compare(0, audio.size(), audio), 0) << "the audio is the fed audio, in order, nothing lost";
        // The window runs from 2 to 7 s after the first arrival, clear of the start-up and inside
        // the 9 s of feeding.
        const double from = rig.server.arrivals().front().at + 2;
        const double rate = static_cast<double>(rig.server.audioBetween(1, from, from + 5)) / 5;
        EXPECT_NEAR(rate, mp3BytesPerSecond, mp3BytesPerSecond / 10);
        const std::string file = dir.file("received" + std::to_string(i) + ".mp3");
        writeFile("received" + std::to_string(i) + ".mp3", audio);
        EXPECT_TRUE(run("mpg123 -q -t '" + file + "' 2>/dev/null"));
        EXPECT_TRUE(run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "' | grep -qx mp3"));
        EXPECT_EQ(rig.server.connections(), 1);
    }
}

TEST_F(FramedStreaming, TitlesGoWhenDue)
{
    zint2Broadcaster::settings s = framedSettings(0, true);
    // With both kinds of metadata switched on, one title yields two documents, which is why the
    // counts below rise 2, 4, 6.
    s.sendRadioMetadata = true;
    s.sendNewMetadata = true;
    framedRig& rig = add({}, s);
    waitStreaming(rig);
    const std::string mp3 = makeMp3(dir, "tone", 30, 440, 128);
    // The sender sleeps while its ring is empty, so audio has to flow for titles to go out on
    // time.
    ringFeeder feeder({&rig.ring}, mp3, mp3BytesPerSecond);
    channelCapture log;

    // A due time of 0 is long past: the title is logged as stale and adds no document to the
    // counts below.
    rig.sender.putTimedTitle(relayedTitle("Never scheduled", 0));
    ASSERT_TRUE(log.waitFor(rig.sender.logTag() + " dropped stale metadata", 3));

    const int64_t due = nowMs() + 3000;
    rig.sender.putTimedTitle(relayedTitle("Later", due));
    ASSERT_TRUE(waitUntil([&] { return rig.sender.getCurrentTitle().title.toStdString() == "Later"; },
                          std::chrono::seconds(2)));
    EXPECT_TRUE(rig.server.documents().empty()) << "a title waits for its second";
    ASSERT_TRUE(waitUntil([&] { return rig.server.documents().size() == 2; }, std::chrono::seconds(6)));
    for (const auto& d : rig.server.documents()) {
        // Arrival is in seconds and the due time in milliseconds, hence the factor 1000. A
        // document may be 50 ms early or 1.5 s late.
        EXPECT_GE(d.at * 1000, static_cast<double>(due) - 50);
        EXPECT_LE(d.at * 1000, static_cast<double>(due) + 1500);
        EXPECT_NE(d.text.find("Later"), std::string::npos);
    }

    // control and Latin-1 bytes in a tag still make documents the server can parse
    metadata hostile;
    // \x01 and \x1f are not allowed in XML 1.0, \xe9 followed by a plain letter is not valid UTF-8
    // while \xc3\xa9 is, and the angle brackets and ampersand need escaping.
    hostile.addValue(ID3V2::TIT2(), id3v2FrameFactory::makeValue(ID3V2::TIT2(), {"Bad\x01\x1f tag \xe9t\xc3\xa9 <&>"}));
    rig.sender.putTimedTitle(titleRecord::fromFile(uniString::utf8("/m/hostile.mp3"), hostile, nowMs()));
    // (titles due together would leave as one update, the newest)
    ASSERT_TRUE(waitUntil([&] { return rig.server.documents().size() == 4; }, std::chrono::seconds(5)));
    // a 400 KB title goes in both forms, the frame-id form as its own batch after the song form
    const std::string big(400000, 'x');
    rig.sender.putTimedTitle(relayedTitle(big, nowMs()));
    ASSERT_TRUE(waitUntil([&] { return rig.server.documents().size() == 6; }, std::chrono::seconds(10)));
    const auto docs = rig.server.documents();
    const uint16_t order[] = {0x3901, 0x3902, 0x3901, 0x3902, 0x3901, 0x3902};
    for (std::size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(docs[i].path);
        EXPECT_EQ(docs[i].type, order[i]);
        EXPECT_TRUE(run("xmllint --noout '" + docs[i].path + "'"));
    }
    EXPECT_NE(docs[2].text.find("t\xc3\xa9"), std::string::npos);
    for (std::size_t i : {4, 5}) {
        EXPECT_NE(docs[i].text.find(big), std::string::npos);
        // Rounds up to whole parts of 16371 bytes: 24 parts hold 392904 bytes, so the 400000 of
        // the title alone already need 25.
        EXPECT_EQ(docs[i].parts, static_cast<int>((docs[i].text.size() + 16370) / 16371));
    }
    EXPECT_EQ(rig.server.connections(), 1);
}

TEST_F(FramedStreaming, DocumentsInParts)
{
    framedRig& small = add({"grant=1000"}, framedSettings(0, false));
    framedRig& full = add({}, framedSettings(0, true));
    waitStreaming(small);
    waitStreaming(full);
    const std::string mp3 = makeMp3(dir, "tone", 30, 440, 128);
    ringFeeder feeder({&small.ring, &full.ring}, mp3, mp3BytesPerSecond);
    channelCapture log;

    small.sender.putTimedTitle(relayedDocument(std::string(2000, 'd'), nowMs()));
    ASSERT_TRUE(waitUntil([&] { return small.server.documents().size() == 1; }, std::chrono::seconds(5)));
    std::vector<std::size_t> lengths;
    for (const auto& f : framesOf(small, 0x3902))
        lengths.push_back(f.length);
    // Each part carries 6 bytes besides its share of the document: 994 + 994 + 12 bytes make
    // frames of 1000, 1000 and 18.
    EXPECT_EQ(lengths, (std::vector<std::size_t>{1000, 1000, 18}));

    // 32 parts of 16371 bytes hold 523872, so this document is one byte over and would need a 33rd
    // part.
    full.sender.putTimedTitle(relayedDocument(std::string(523873, 'r'), nowMs()));
    ASSERT_TRUE(log.waitFor(full.sender.logTag() + " Metadata is too large [rrr", 5));
    full.sender.putTimedTitle(relayedDocument(std::string(523872, 'a'), nowMs()));
    ASSERT_TRUE(waitUntil([&] { return full.server.documents().size() == 1; }, std::chrono::seconds(8)));
    EXPECT_EQ(full.server.documents()[0].parts, 32);
    EXPECT_EQ(full.server.documents()[0].text, std::string(523872, 'a'));
    // One log line and 32 frames in all: the oversized document was dropped whole, neither retried
    // nor partly sent.
    EXPECT_EQ(log.matching(full.sender.logTag() + " Metadata is too large [rrr").size(), 1u);
    EXPECT_EQ(framesOf(full, 0x3902).size(), 32u);
}

TEST_F(FramedStreaming, IntroFileInChunks)
{
    framedRig& rig = add({}, framedSettings(0, true));
    waitStreaming(rig);
    const std::string mp3 = makeMp3(dir, "tone", 30, 440, 128);
    ringFeeder feeder({&rig.ring}, mp3, mp3BytesPerSecond);
    channelCapture log;
    // As 7919 is odd, i * 7919 runs through all 256 byte values, zero included, so a transfer that
    // treated the file as text would show.
    std::string intro;
    for (int i = 0; i < 40000; ++i)
        intro.push_back(static_cast<char>((i * 7919) & 0xFF));
    const std::string path = writeFile("sfc-intro", intro);
    // The sender takes over the open handle and the file; the test does not close the one or
    // delete the other.
    rig.sender.relaySpecialFile(std::fopen(path.c_str(), "r+b"), uniString::utf8(path), zintSpecialFiles::introKind);
    ASSERT_TRUE(waitUntil([&] { return rig.server.files().size() == 1; }, std::chrono::seconds(5)));
    const auto files = rig.server.files();
    EXPECT_EQ(files[0].kind, "intro");
    EXPECT_EQ(files[0].length, 40000u);
    EXPECT_EQ(files[0].bytes, intro);
    const auto announcements = framesOf(rig, 0x1050);
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_EQ(announcements[0].payload, "intro:40000");
    std::vector<std::size_t> chunks;
    for (const auto& f : framesOf(rig, 0x1051))
        chunks.push_back(f.length);
    // A chunk takes at most 16377 bytes, so 40000 - 2 * 16377 = 7246 are left for the last.
    EXPECT_EQ(chunks, (std::vector<std::size_t>{16377, 16377, 7246}));
    // Matches the logged line letter for letter, so the spelling must stay as the sender writes
    // it.
    EXPECT_TRUE(log.waitFor(rig.sender.logTag() + " intro succesfully transfered to server", 2));
    // kept for the next connection, deleted with the sender
    EXPECT_TRUE(exists(path));
    // The feeder writes to the rig's ring, so it has to stop before rigs.clear() destroys the rig.
    // The stop flag lets join return, and after the clear the rig reference must not be used.
    feeder.stop();
    setStopRequested(true);
    rig.sender.join();
    rigs.clear();
    EXPECT_FALSE(exists(path));
}

TEST_F(FramedStreaming, RefusedTransfers)
{
    framedRig& rig = add({"refusetransfer"}, framedSettings(0, true));
    waitStreaming(rig);
    const std::string mp3 = makeMp3(dir, "tone", 30, 440, 128);
    ringFeeder feeder({&rig.ring}, mp3, mp3BytesPerSecond);
    channelCapture log;
    const std::string path = writeFile("sfc-backup", std::string(3000, 'b'));
    // a refused clear drops nothing: the backup behind it is still announced, and its refusal deletes it
    rig.sender.clearSpecialFile(zintSpecialFiles::introKind);
    rig.sender.relaySpecialFile(std::fopen(path.c_str(), "r+b"), uniString::utf8(path), zintSpecialFiles::backupKind);
    ASSERT_TRUE(waitUntil([&] { return framesOf(rig, 0x1050).size() == 2; }, std::chrono::seconds(5)));
    // A clear travels as an announcement of length 0.
    EXPECT_EQ(framesOf(rig, 0x1050)[0].payload, "intro:0");
    EXPECT_EQ(framesOf(rig, 0x1050)[1].payload, "backup:3000");
    ASSERT_TRUE(waitUntil([&] { return !exists(path); }, std::chrono::seconds(3)));
    // One line for the clear and one for the backup; neither refusal ends the connection.
    EXPECT_EQ(log.count('E', "[ZINT2] File transfer failed because Not allowed"), 2);
    EXPECT_TRUE(framesOf(rig, 0x1051).empty());
    EXPECT_EQ(rig.sender.queuedSpecialFiles(), 0u);
    EXPECT_EQ(rig.sender.getStatus().toStdString(), "OK");
}

// The sender is built but not started, so no server is needed: the refusal has to come from the
// call itself, which is also why a null handle will do.
TEST(FramedVersion2, RefusesSpecialFiles)
{
    broadcastStallManager stalls;
    testSupport::scopedGlobal<broadcastStallManager> installed{gBroadcastStallManager, &stalls};
    lockedRingBuffer ring(4096);
    zint2Broadcaster sender(framedSettings(1, false), ring);
    for (const auto& refusal : std::vector<std::function<void()>>{
             [&] { sender.relaySpecialFile(nullptr, uniString::utf8("x"), 1); },
             [&] { sender.clearSpecialFile(0); }}) {
        try {
            refusal();
            ADD_FAILURE() << "version 2 took a special file";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Zintaro 2.0 does not support special file relays");
        }
    }
}

// Drives the queue directly, without a server: next() hands out one step at a time, an
// announcement and then the file's bytes.
TEST(ZintSpecialFiles, WhatTheServerHadGoesFirstAfterAReconnection)
{
    tempFolder dir;
    // Fills the file with the first letter of its name, so the bytes later tell whose they are,
    // and returns the handle still open and positioned at the end.
    const auto fileOf = [&](const std::string& name, std::size_t bytes) {
        const std::string path = dir.file(name);
        FILE* f = std::fopen(path.c_str(), "w+b");
        const std::string content(bytes, name[0]);
        std::fwrite(content.data(), 1, content.size(), f);
        return std::make_pair(f, path);
    };
    std::vector<std::string> released;
    zintSpecialFiles files([&](const std::string& name) { released.push_back(name); });
    const auto backup = fileOf("backup", 10);
    const auto intro = fileOf("intro", 10);
    const auto later = fileOf("later", 10);
    files.add(backup.first, backup.second, zintSpecialFiles::backupKind);
    files.add(intro.first, intro.second, zintSpecialFiles::introKind);
    // both go out whole: announced, then one chunk each
    for (const char* kind : {"backup", "intro"}) {
        const auto announce = files.next(16377);
        EXPECT_EQ(announce.what, zintSpecialFiles::step::announce);
        EXPECT_EQ(announce.kindName, kind);
        const auto chunk = files.next(16377);
        EXPECT_EQ(chunk.what, zintSpecialFiles::step::chunk);
        EXPECT_TRUE(chunk.finished);
    }
    // Queued but not yet sent, so after the requeue it has to wait behind the two files the server
    // already had.
    files.add(later.first, later.second, zintSpecialFiles::backupKind);
    files.requeueAfterDisconnect();
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) {
        auto s = files.next(16377);
        ASSERT_EQ(s.what, zintSpecialFiles::step::announce) << s.failure;
        order.push_back(s.kindName + ":" + std::to_string(s.length));
        s = files.next(16377);
        // Both backups announce themselves as backup:10, so only the bytes tell them apart: i is
        // the intro, b the first backup and l the later one.
        EXPECT_EQ(s.bytes, std::string(10, order.size() == 1 ? 'i' : order.size() == 2 ? 'b' : 'l'));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"intro:10", "backup:10", "backup:10"}));
    // the later backup replaced the first one, which is deleted
    EXPECT_EQ(released, std::vector<std::string>{backup.second});
    EXPECT_FALSE(exists(backup.second));

    // an empty file is never announced and is deleted at once
    const auto empty = fileOf("empty", 0);
    files.add(empty.first, empty.second, zintSpecialFiles::introKind);
    const auto s = files.next(16377);
    EXPECT_EQ(s.what, zintSpecialFiles::step::nothing);
    EXPECT_EQ(s.failure, "Length of file " + empty.second + " is zero");
    EXPECT_FALSE(exists(empty.second));
}

} // namespace

namespace {

// Follows an intro from a WAV file through the converter and the sender to the server: 48 kHz mono
// goes in, and AAC at the endpoint's 44100 Hz must come out.
TEST_F(FramedStreaming, ConvertedIntroAndClearReachTheServer)
{
    dspManager dsp;
    dsp.addGainStages();
    testSupport::scopedGlobal<dspManager> dspInstalled{gDspManager, &dsp};
    gOptions.loadAll(dir.write("station.conf", "replaygaintmpdir=" + dir.path() + "/\n"));
    framedRig& rig = add({}, framedSettings(0, true, "aacp", 64000));
    waitStreaming(rig);
    // what the encoder writes paces the sender's passes; the bytes themselves do not matter here
    const std::string mp3 = makeMp3(dir, "tone", 30, 440, 64);
    // 8000 bytes a second is 64000 bits / 8, the bitrate the sender was configured with.
    ringFeeder feeder({&rig.ring}, mp3, 8000);
    endpointConfig endpoint;
    endpoint.outputSettings.outprotocol = 3;
    endpoint.encoderSettings.encoder = uniString::utf8("aacp");
    endpoint.encoderSettings.samplerate = 44100;
    endpoint.encoderSettings.channels = 2;
    endpoint.encoderSettings.bitrate = 64000;
    specialFileConverter converter({endpoint}, [&](std::size_t i) -> baseBroadcaster* {
        return i == 0 ? &rig.sender : nullptr;
    });
    const std::string wav = dir.file("intro.wav");
    ASSERT_TRUE(run("sox -q -n -r 48000 -c 1 -b 16 '" + wav + "' synth 2 sine 500 vol 0.5"));
    ASSERT_TRUE(converter.handleMessage({specialFileConverter::convertAction, uniString::utf8(), 1}));
    ASSERT_TRUE(converter.handleMessage({specialFileConverter::convertAction, uniString::utf8(wav), 1}));
    ASSERT_TRUE(waitUntil([&] { return rig.server.files().size() == 2; }, std::chrono::seconds(10)));
    // The first message reaches the server as an intro of length 0 and counts as a file, so the
    // converted one is files()[1].
    EXPECT_EQ(framesOf(rig, 0x1050).at(0).payload, "intro:0");
    const auto uploaded = rig.server.files()[1];
    EXPECT_EQ(uploaded.kind, "intro");
    const std::string aac = writeFile("uploaded.aac", uploaded.bytes);
    EXPECT_TRUE(run("ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 '" + aac +
                    "' | grep -qx 'aac,44100'"));
    EXPECT_TRUE(run("faad -q -o '" + dir.file("decoded.wav") + "' '" + aac + "' 2>/dev/null"));
}

} // namespace
