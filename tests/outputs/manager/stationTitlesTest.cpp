// The manager's endpoints end to end: titles set at track changes reach the server when the
// track's audio does, plus the sink's lead of 28000 bytes at the stream's bit rate.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/manager/sourceAndEndpointManager.h"
#include "tests/outputs/manager/fakeEncoder.h"
#include "tests/outputs/support/outputsTestSupport.h"
#include "tests/support/scopedGlobal.h"

namespace {

using namespace outputsTest;

// Streams a programme of three tracks through the manager to a local server and checks that each
// title is sent, and that the later two come in time with their audio. A feeder writes the MP3
// bytes into the fake encoder's ring at the stream's rate, while the test sets a title as soon as
// the feeder reaches the start of a track. The server records titles and audio arrivals, which are
// compared once the manager has shut down. The rates of configuration, feeder and expected lead
// must agree.
TEST(StationTitles, TitlesArriveWithTheirAudio)
{
    setStopRequested(false);
    broadcastStallManager stalls;
    testSupport::scopedGlobal installed(gBroadcastStallManager, &stalls);
    // The sender would otherwise wait for the head start and send nothing.
    signalReplayGainEvent();
    tempFolder dir;
    v1Server server(dir.file("rec"), "pw");
    gOptions.loadAll(dir.write("station.conf", "password_1=pw\noutprotocol_1=1\nencoder_1=mp3\nbitrate_1=128000\nserverip_1=127.0.0.1\n"
                                               "serverport_1=" + std::to_string(server.basePort()) + "\n"));
    fakeEncoder* encoder = nullptr;
    gSourceAndEndpointManager.setEncoderFactory([&](const endpointConfig& e) -> std::unique_ptr<abstractEncoder> {
        auto made = std::make_unique<fakeEncoder>(static_cast<uint32_t>(e.encoderSettings.bitrate));
        // Ownership passes to the manager with the return, so this pointer is used only up to the
        // shutdown.
        encoder = made.get();
        return made;
    });
    gSourceAndEndpointManager.start();
    ASSERT_NE(encoder, nullptr);

    // three tracks of different tones, played one after the other
    std::vector<std::string> tracks;
    // Byte offset of each track in the programme. It serves twice: to decide when to set a title
    // and to find the track's first audio at the server.
    std::vector<uint64_t> starts;
    std::string programme;
    for (int hz : {440, 660, 880}) {
        starts.push_back(programme.size());
        tracks.push_back(makeMp3(dir, "t" + std::to_string(hz), 6, hz, 128));
        programme += tracks.back();
    }
    // 128000 bit/s / 8, the rate set in the configuration above.
    const double byteRate = 16000.0;
    {
        // The feeder writes to a ring that the manager's encoder owns, so its scope ends before
        // the shutdown.
        ringFeeder feeder({&encoder->outputRing()}, programme, byteRate);
        std::size_t next = 0;
        // A limit for the case that a title never arrives; the count of titles checked below then
        // fails instead of the test hanging.
        const double until = now() + 30;
        while (now() < until && server.titles().size() < 3) {
            // the decode thread names a track when it starts to decode it
            if (next < starts.size() && feeder.written() >= starts[next]) {
                titleRecord title = titleRecord::fromFile("/music/Track " + std::to_string(next + 1) + ".mp3",
                                                          metadata(), 0);
                gSourceAndEndpointManager.setTitle(title, sourceId::playlist(), false);
                ++next;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        setStopRequested(true);
    }
    gSourceAndEndpointManager.shutdown();
    // The factory refers to a local variable of this test.
    gSourceAndEndpointManager.setEncoderFactory(nullptr);
    setStopRequested(false);
    gOptions.resetAll();

    const auto titles = server.titles();
    ASSERT_EQ(titles.size(), 3u);
    const auto arrivals = server.arrivals();
    for (std::size_t k = 0; k < 3; ++k) {
        // The song is the file name without its folder and extension, as the title was made from a
        // path and empty metadata.
        EXPECT_EQ(titles[k].song, "Track " + std::to_string(k + 1));
        EXPECT_TRUE(titles[k].passwordOk);
        if (k == 0)
            continue;
        double audioAt = 0;
        // Finds the first block that holds a byte of the track. For a track starting at 96000, a
        // block at 95000 of 2000 bytes ends at 97000 and counts; one ending at exactly 96000 does
        // not.
        for (const auto& a : arrivals)
            if (a.connection == 1 && a.offset + a.length > starts[k]) {
                audioAt = a.at;
                break;
            }
        // 0 means that no such block was found.
        ASSERT_GT(audioAt, 0) << "track " << k + 1 << " reached the server";
        // The lead is 28000 / 16000 = 1.75 s after the audio's arrival, and the title may be 2 s
        // off either way.
        const double aim = audioAt + 28000 / byteRate;
        EXPECT_NEAR(titles[k].at, aim, 2.0) << "track " << k + 1;
    }
}

} // namespace
