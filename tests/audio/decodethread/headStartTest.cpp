#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/threads/thread.h"
#include "metadata/replaygain/replayGainCalculator.h"
#include "programming/playlists/playlistMgr.h"
#include "tests/audio/decodethread/decodeTestSupport.h"
#include "tests/support/waitUntil.h"
#include "tests/support/scopedGlobal.h"

namespace {

using decodeTest::station;
using namespace std::chrono_literals;

// The decode thread of the program as it runs: the playlist manager of the run (with no playlist,
// so it answers empty) and the replay-gain calculator giving the head start.
TEST(decodeThreadHeadStart, beginsDecodingWithReplayGainCalculationOnAndOff)
{
    for (const char* calculate : {"1", "0"}) {
        SCOPED_TRACE(std::string("calculatereplaygain=") + calculate);
        decodeTest::setOption("calculatereplaygain", calculate);
        station s;
        resetReplayGainHeadStart();
        playlistMgr playlists;
        testSupport::scopedGlobal installed(gPlaylistMgr, &playlists);
        {
            // the run's feed; the queue stays empty, so no decoder is ever asked for
            replayGainFeed feed{[] { return gPlaylistMgr->nextReplayGainFile().fileEntryPath().toStdString(); },
                                [] { playlistMgr::signalReplayGainEvent(); }};
            Tthread<replayGainCalculator> calculator(feed, [](const std::string&) {
                return std::unique_ptr<replayGainDecoder>();
            });
            calculator.start();
            s.start();
            EXPECT_TRUE(testSupport::waitUntil([&] { return s.log().count('W', "[DECODE] Playlist is empty") >= 1; }, 30s));
            s.stop();
        }

        std::vector<std::string> decodeLines;
        for (const std::string& line : s.log().ofType('I'))
            if (line.rfind("[DECODE] ", 0) == 0)
                decodeLines.push_back(line);
        const std::vector<std::string> expected = {"[DECODE] Giving replay gain calculator a head start",
                                                   "[DECODE] Begin decoding", "[DECODE] Exiting decoder thread"};
        EXPECT_EQ(decodeLines, expected);
    }
    decodeTest::setOption("calculatereplaygain", "0");
}

} // namespace
