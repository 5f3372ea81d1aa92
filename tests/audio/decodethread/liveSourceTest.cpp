#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoders/live/inputRings.h"
#include "audio/sources/sourceId.h"
#include "base/buffers/lockedRingBuffer.h"
#include "audio/sources/titleRecord.h"
#include "base/util/stopFlag.h"
#include "outputs/manager/sourceAndEndpointManager.h"
#include "tests/audio/decodethread/decodeTestSupport.h"
#include "tests/support/files.h"
#include "tests/support/waitUntil.h"

namespace {

using decodeTest::pcmBytes;
using decodeTest::recordingEncoder;
using decodeTest::scriptedPlaylist;
using decodeTest::station;
using namespace std::chrono_literals;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// the DJ's title is stored before it goes on air, as its protocol does; it is sent, and the DJ becomes
// the active source, once the decode thread makes the DJ live
void storeDJTitle(const std::string& name)
{
    titleRecord title;
    title.title = "Live with " + name;
    title.relayedTitle = true;
    gSourceAndEndpointManager.setTitle(title, sourceId::dj(name), false);
}

bool djIsActive(const std::string& name)
{
    return sameSource(gSourceAndEndpointManager.activeSource(), sourceId::dj(name));
}

TEST(decodeThreadLive, djGoingOnAirWhileThePlaylistIsEmptyIsDecoded)
{
    station s;
    const std::vector<uint8_t> stream = testSupport::readBytes(s.mp3("dj.mp3", 1.0));
    recordingEncoder encoder;
    scriptedPlaylist playlist({}, &encoder);
    const auto started = std::chrono::steady_clock::now();
    s.start(playlist.access());
    ASSERT_TRUE(testSupport::waitUntil([&] { return s.log().count('W', "[DECODE] Playlist is empty") >= 1; }, 30s));

    storeDJTitle("night owl");
    ASSERT_TRUE(s.djOnAir("night owl", "mp3"));
    s.feedDJ(stream);
    EXPECT_TRUE(testSupport::waitUntil([&] { return encoder.receivedBytes() >= pcmBytes(0.5); }, 30s));
    EXPECT_TRUE(djIsActive("night owl"));
    s.djLeaves("night owl");
    s.stop();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // the empty playlist is asked at most once every 2 s, and every empty answer is logged
    EXPECT_LE(static_cast<double>(playlist.requestCount()), elapsed / 2 + 1);
    EXPECT_EQ(static_cast<std::size_t>(s.log().count('W', "[DECODE] Playlist is empty")), playlist.requestCount());
    EXPECT_GE(encoder.receivedBytes(), pcmBytes(0.5));
}

long contextSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

TEST(decodeThreadIdle, sleepsUntilThePlaylistChanges)
{
    station s;
    const std::string file = s.wav("later.wav", 0.5);
    scriptedPlaylist playlist({}, nullptr);
    s.start(playlist.access());
    ASSERT_TRUE(testSupport::waitUntil([&] { return s.log().count('W', "[DECODE] Playlist is empty") >= 1; }, 30s));
    std::this_thread::sleep_for(100ms);

    // nothing to play and no live source: the thread sleeps, it does not look every few milliseconds
    const long before = contextSwitches();
    std::this_thread::sleep_for(1s);
    const long used = contextSwitches() - before;
    EXPECT_LE(used, 15) << "context switches of the idle process in one second";

    // a list queued meanwhile is asked for at once, not at the empty playlist's next retry
    const std::size_t asked = playlist.requestCount();
    const auto queuedAt = std::chrono::steady_clock::now();
    playlist.queueNext({file, {}, ""});
    ASSERT_TRUE(testSupport::waitUntil([&] { return playlist.requestCount() > asked; }, 30s));
    const auto answeredAt = playlist.requests()[asked].at;
    s.stop();
    EXPECT_LT(std::chrono::duration<double>(answeredAt - queuedAt).count(), 0.5);
    EXPECT_EQ(s.log().count('I', "[DECODE] Next file is " + file), 1);
}

TEST(decodeThreadLive, djWithoutAStreamTypeCostsAlmostNoTime)
{
    station s;
    scriptedPlaylist playlist({}, nullptr);
    ASSERT_TRUE(s.djOnAir("quiet", ""));
    s.start(playlist.access());
    ASSERT_TRUE(testSupport::waitUntil([&] { return s.log().count('I', "[DECODE] Begin decoding") == 1; }, 30s));
    std::this_thread::sleep_for(100ms);

    const double before = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    const double used = cpuSeconds() - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    s.stop();

    EXPECT_LT(used, 0.05 * wall) << used << " s of CPU in " << wall << " s";
    // the DJ holds the air, so the playlist is not even asked
    EXPECT_EQ(playlist.requestCount(), 0u);
}

TEST(decodeThreadLive, fileResumesWhereItStoppedWhenTheDJLeaves)
{
    station s;
    const std::string song = s.wav("song.wav", 1.0);
    const std::vector<uint8_t> songBytes = testSupport::readBytes(song);
    const std::vector<uint8_t> stream = testSupport::readBytes(s.mp3("dj.mp3", 0.5));
    s.feedDJ(stream);
    storeDJTitle("guest");
    std::atomic<bool> djCalled{false};
    recordingEncoder encoder([&](uint64_t block) {
        if (block == 10)
            djCalled = s.djOnAir("guest", "mp3");
    });
    scriptedPlaylist playlist({{song, {}, ""}}, &encoder);
    s.start(playlist.access());
    ASSERT_TRUE(testSupport::waitUntil([&] { return djCalled.load() && djIsActive("guest"); }, 30s));
    // let the DJ's stream play out, then leave
    const uint64_t songPart = 11 * 4096;
    EXPECT_TRUE(testSupport::waitUntil([&] { return encoder.receivedBytes() >= songPart + pcmBytes(0.3); }, 30s));
    s.djLeaves("guest");
    ASSERT_TRUE(testSupport::waitUntil([&] { return playlist.requestCount() >= 2; }, 30s));
    s.stop();
    EXPECT_TRUE(sameSource(gSourceAndEndpointManager.activeSource(), sourceId::playlist()));

    // the song's PCM arrives whole around the DJ's audio: a head of whole WAV blocks, the DJ, the tail
    const std::vector<uint8_t> pcm(songBytes.end() - static_cast<std::ptrdiff_t>(pcmBytes(1.0)), songBytes.end());
    const std::vector<uint8_t> got = encoder.received();
    ASSERT_GT(got.size(), pcm.size());
    std::size_t head = 0;
    while (head < pcm.size() && got[head] == pcm[head])
        ++head;
    head -= head % 4096;
    ASSERT_GT(head, 0u);
    ASSERT_LT(head, pcm.size());
    const std::size_t tail = pcm.size() - head;
    EXPECT_TRUE(std::equal(pcm.begin() + static_cast<std::ptrdiff_t>(head), pcm.end(),
                           got.end() - static_cast<std::ptrdiff_t>(tail)));
    EXPECT_GE(got.size() - pcm.size(), pcmBytes(0.3));
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// An endpoint that plays its queue in real time: it holds what the encoder took, less what played since
// the start, plus what it held at the start.
std::function<std::chrono::microseconds()> realTimeEndpoint(const recordingEncoder& encoder, double heldAtStart)
{
    const auto start = std::chrono::steady_clock::now();
    return [&encoder, heldAtStart, start] {
        const double got = static_cast<double>(encoder.receivedBytes()) / static_cast<double>(pcmBytes(1.0));
        const double held = std::max(0.0, heldAtStart + got - seconds(std::chrono::steady_clock::now() - start));
        return std::chrono::microseconds(static_cast<int64_t>(held * 1e6));
    };
}

// A DJ on air who sends nothing: the endpoints play what they hold down to 2 s, then get silence at
// about real time, and the DJ's audio takes over again as soon as it comes.
TEST(decodeThreadLive, aDJWhoSendsNothingIsCoveredWithSilenceOnceTheEndpointsRunShort)
{
    station s;
    const std::vector<uint8_t> stream = testSupport::readBytes(s.mp3("dj.mp3", 1.0));
    recordingEncoder encoder;
    scriptedPlaylist playlist({}, &encoder);
    storeDJTitle("quiet");
    ASSERT_TRUE(s.djOnAir("quiet", "mp3"));
    const auto start = std::chrono::steady_clock::now();
    s.start(playlist.access(), realTimeEndpoint(encoder, 3.0));
    ASSERT_TRUE(testSupport::waitUntil([&] { return djIsActive("quiet"); }, 30s));

    // a hiccup is absorbed by what the endpoints hold
    std::this_thread::sleep_until(start + 700ms);
    EXPECT_EQ(encoder.receivedBytes(), 0u);

    std::this_thread::sleep_until(start + 5s);
    const double covered = static_cast<double>(encoder.receivedBytes()) / static_cast<double>(pcmBytes(1.0));
    const double since = seconds(std::chrono::steady_clock::now() - start);
    // from 1 s on the queue is held at about 2 s: the encoder got what the 4 s after that played
    EXPECT_GT(covered, since - 1.0 - 1.0) << "silence after " << since << " s";
    EXPECT_LT(covered, since - 1.0 + 1.0) << "silence after " << since << " s";
    const std::vector<uint8_t> silent = encoder.received();
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](uint8_t b) { return b == 0; }));

    s.feedDJ(stream);
    const uint64_t before = encoder.receivedBytes();
    EXPECT_TRUE(testSupport::waitUntil([&] { return encoder.receivedBytes() >= before + pcmBytes(0.8); }, 30s));
    const std::vector<uint8_t> got = encoder.received();
    EXPECT_TRUE(std::any_of(got.begin() + static_cast<std::ptrdiff_t>(before), got.end(),
                            [](uint8_t b) { return b != 0; }))
        << "the DJ's audio follows the silence";
    s.djLeaves("quiet");
    s.stop();
}

// Without a word from the endpoints (none yet, or outside a run) a silent DJ gets no silence: nothing
// says the servers are short.
TEST(decodeThreadLive, noSilenceWhileTheEndpointsTellNothing)
{
    station s;
    recordingEncoder encoder;
    scriptedPlaylist playlist({}, &encoder);
    storeDJTitle("quiet");
    ASSERT_TRUE(s.djOnAir("quiet", "mp3"));
    s.start(playlist.access(), [] { return std::chrono::microseconds(-1); });
    ASSERT_TRUE(testSupport::waitUntil([&] { return djIsActive("quiet"); }, 30s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(encoder.receivedBytes(), 0u);
    s.djLeaves("quiet");
    s.stop();
}

// A DJ's stream that trickles in, as a client's writes come, is decoded in pieces of several frames:
// the decode thread wakes once the ring holds a few frames, not at every write.
TEST(decodeThreadLive, aTricklingDJIsDecodedInPiecesOfSeveralFrames)
{
    station s;
    const std::vector<uint8_t> stream = testSupport::readBytes(s.mp3("dj.mp3", 2.0));
    std::atomic<uint64_t> blocks{0};
    recordingEncoder encoder([&](uint64_t n) { blocks = n + 1; });
    scriptedPlaylist playlist({}, &encoder);
    ASSERT_TRUE(s.djOnAir("trickle", "mp3"));
    s.start(playlist.access());
    // 2 s of a 128 kbit/s stream in writes of 200 bytes, a little faster than real time
    for (std::size_t at = 0; at < stream.size(); at += 200) {
        const std::vector<uint8_t> piece(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                         stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + 200)));
        s.feedDJ(piece);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(testSupport::waitUntil([&] { return encoder.receivedBytes() >= pcmBytes(1.5); }, 30s));
    s.djLeaves("trickle");
    s.stop();
    // one MP3 frame is 1152 samples; a block of each write's worth would be one frame or none
    const double framesPerBlock =
        static_cast<double>(encoder.receivedBytes()) / 4.0 / 1152.0 / static_cast<double>(std::max<uint64_t>(1, blocks));
    EXPECT_GE(framesPerBlock, 4.0) << blocks.load() << " blocks";
}

// Capture that starts during the first file takes the air at the next block, not when the file ends;
// the file stays open for later.
TEST(decodeThreadLive, captureStartingDuringTheFirstFileTakesTheAirAtTheNextBlock)
{
    station s;
    const std::string song = s.wav("long.wav", 20.0);
    std::atomic<bool> capturing{false};
    sourceAndEndpointManager::liveSourceProbes probes;
    probes.captureRunning = [&capturing] { return capturing.load(); };
    gSourceAndEndpointManager.setLiveSourceProbes(probes);
    const std::vector<int16_t> captured(static_cast<std::size_t>(pcmBytes(0.5) / 2), 1234);
    ASSERT_EQ(gCaptureRing->write(captured.data(), static_cast<uint32_t>(captured.size() * 2)), captured.size() * 2);
    recordingEncoder encoder([&](uint64_t block) {
        if (block == 10)
            capturing = true;
    });
    scriptedPlaylist playlist({{song, {}, ""}}, &encoder);
    s.start(playlist.access());
    const uint64_t head = 11 * 4096;
    EXPECT_TRUE(testSupport::waitUntil(
        [&] { return sameSource(gSourceAndEndpointManager.activeSource(), sourceId::capture()); }, 30s));
    EXPECT_TRUE(testSupport::waitUntil([&] { return encoder.receivedBytes() >= head + pcmBytes(0.5); }, 30s));
    EXPECT_LT(encoder.receivedBytes(), pcmBytes(5.0)) << "the file played on past the capture's start";
    EXPECT_EQ(gCaptureRing->fill(), 0u);
    capturing = false;
    s.stop();
    EXPECT_EQ(playlist.requestCount(), 1u);
}

// A DJ who keeps time while the endpoints hold less than 2 s is not cut up with silence: only a source
// that gives nothing, or too little to keep the endpoints above 1 s, gets it.
TEST(decodeThreadLive, aDJWhoKeepsTimeAtAShortQueueGetsNoSilence)
{
    station s;
    const std::vector<uint8_t> stream = testSupport::readBytes(s.mp3("dj.mp3", 3.0));
    recordingEncoder encoder;
    scriptedPlaylist playlist({}, &encoder);
    ASSERT_TRUE(s.djOnAir("steady", "mp3"));
    s.feedDJ(std::vector<uint8_t>(stream.begin(), stream.begin() + 4096));
    s.start(playlist.access(), realTimeEndpoint(encoder, 1.8));
    // the rest in real time: 128 kbit/s is 800 bytes every 50 ms
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 4096; at < stream.size(); at += 800) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(50 * ((at - 4096) / 800)));
        s.feedDJ(std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                      stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + 800))));
    }
    EXPECT_TRUE(testSupport::waitUntil([&] { return encoder.receivedBytes() >= pcmBytes(2.5); }, 30s));
    s.djLeaves("steady");
    s.stop();
    // a gap of 20 ms of digital silence inside the DJ's tone is a piece of silence handed in
    const std::vector<uint8_t> got = encoder.received();
    std::size_t run = 0;
    std::size_t longest = 0;
    for (std::size_t i = 0; i + 1 < std::min<std::size_t>(got.size(), pcmBytes(2.5)); i += 2) {
        run = got[i] == 0 && got[i + 1] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, static_cast<std::size_t>(pcmBytes(0.02) / 2)) << "samples of silence in a row";
}

TEST(decodeThreadLive, onlyAnMP3DJStreamIsDecodedAndTakesTheAir)
{
    const struct {
        const char* type;
        bool decoded;
    } cases[] = {{"ogg", false}, {"aacp", false}, {"wav", false}, {"MPEG", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        station s;
        recordingEncoder encoder;
        scriptedPlaylist playlist({}, &encoder);
        s.feedDJ(testSupport::readBytes(s.mp3("dj.mp3", 0.5)));
        storeDJTitle("typed");
        ASSERT_TRUE(s.djOnAir("typed", c.type));
        s.start(playlist.access());
        if (c.decoded) {
            EXPECT_TRUE(testSupport::waitUntil([&] { return encoder.receivedBytes() >= pcmBytes(0.3); }, 30s));
            EXPECT_TRUE(djIsActive("typed"));
        } else {
            const std::string line = std::string("[DECODE] No DJ decoder for type ") + c.type;
            EXPECT_TRUE(testSupport::waitUntil([&] { return s.log().count('E', line) >= 1; }, 30s));
            EXPECT_FALSE(djIsActive("typed")) << "a stream that cannot be decoded does not take the air";
            EXPECT_EQ(encoder.receivedBytes(), 0u);
        }
        s.djLeaves("typed");
        s.stop();
    }
}

} // namespace
