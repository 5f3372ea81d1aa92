#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/sources/sourceId.h"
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
