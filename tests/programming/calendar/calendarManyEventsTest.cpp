// Thousands of calendar lists that overlap: one pass of the time slice starts them all within the
// station's shutdown time, and a stop is seen between entries.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/stationCalendarEnvironment.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "programming/calendar/calendarLog.h"
#include "programming/calendar/calendarMgr.h"
#include "programming/playlists/playlistLog.h"
#include "programming/playlists/playlistMgr.h"
#include "tests/support/channelCapture.h"
#include "tests/support/scopedGlobal.h"
#include "tests/support/tempFolder.h"

namespace {

constexpr int kEvents = 10000;
// what the station allows itself to stop
constexpr auto kShutdownTimeout = std::chrono::seconds(5);

uniString::utf8 currentListOf(const playlistMgr& manager)
{
    uniString::utf8 name, file, track, next;
    manager.getStatus(name, file, track, next);
    return name;
}

TEST(CalendarManyEvents, OverlappingListsStartInOnePassAndAStopIsSeenBetweenThem)
{
    ASSERT_EQ(gOptions.playlistdebug(), 0);
    testSupport::tempFolder folder;
    folder.write("a.mp3", "");
    const std::string list = folder.write("news.lst", "a.mp3\n");
    testSupport::channelCapture log{&calendarLog(), &playlistLog()};
    playlistMgr manager;
    // The calendar reaches the playlists through its environment, which is given no manager here,
    // so the one under test has to stand in the global.
    testSupport::scopedGlobal installed(gPlaylistMgr, &manager);
    manager.registerPlaylists({{"news", list}});
    {
        stationCalendarEnvironment environment;
        calendarMgr calendar(environment);
        // With every time field empty, all 10000 events are due at once, and they name the same
        // list.
        for (int i = 0; i < kEvents; ++i)
            calendar.addPlaylistEvent("", "", "", "", "", "", "", "", "", "news");

        // The stop is raised before the pass, so no list may start. The events stay pending: the
        // same calendar starts them once the flag is cleared, which has to happen before the timed
        // pass.
        setStopRequested(true);
        calendar.timeSlice();
        setStopRequested(false);
        EXPECT_TRUE(currentListOf(manager).empty());

        const auto start = std::chrono::steady_clock::now();
        calendar.timeSlice();
        // Five seconds for 10000 events allow half a millisecond each on average.
        EXPECT_LT(std::chrono::steady_clock::now() - start, kShutdownTimeout);
        EXPECT_EQ(currentListOf(manager), uniString::utf8("news"));
    }
}

} // namespace
