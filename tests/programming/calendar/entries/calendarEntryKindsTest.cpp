// What the playlist, DJ and relay events start and end, refused starts, the check's guard, and the
// debug texts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "programming/calendar/calendarLog.h"
#include "programming/calendar/entries/calendarEntry_dj.h"
#include "programming/calendar/entries/calendarEntry_playlist.h"
#include "programming/calendar/entries/calendarEntry_relay.h"
#include "tests/programming/calendar/entries/calendarTestSupport.h"
#include "tests/support/channelCapture.h"

namespace {

using namespace calendarTest;

// The clock while entries are built, two hours before the 10:00:00 start that most of them use, so
// being made does not coincide with being due.
const char* const kMade = "2026-12-21 08:00:00Z";

class kinds : public ::testing::Test {
protected:
    // m_zone is declared before environment and so is in place before any time is computed. The
    // clock can be set only in the body, once environment exists.
    kinds() : m_zone("UTC") { environment.clock = at(kMade); }

    // one check at a UTC time; returns keep
    bool checkAt(calendarEntry& entry, const char* when)
    {
        // The check takes the same moment twice, as a broken-down local time and as seconds.
        // Deriving both from one value keeps them from disagreeing.
        const std::time_t now = at(when);
        return entry.checkActivation(localRecord(now), now);
    }

    timeZone m_zone;
    fakeEnvironment environment;
};

enum class kind { dj, playlist };

struct refusedCase {
    kind what;
    const char* repeat;
    const char* starttime;
    bool kept;
};

TEST_F(kinds, aRefusedStartDropsOneOffAndWeeklyButKeepsPeriodic)
{
    // A repeat of 0 is a one-off event, 127 is weekly on all seven days and 128 is periodic.
    // Dropping or keeping depends on that alone and is the same for DJs and playlists.
    const std::vector<refusedCase> table = {
        {kind::dj, "0", "10:00:00", false},       {kind::dj, "127", "10:00:00", false},
        {kind::dj, "128", "01:00:00", true},      {kind::playlist, "0", "10:00:00", false},
        {kind::playlist, "127", "10:00:00", false}, {kind::playlist, "128", "01:00:00", true},
    };
    environment.playlistAccepted = false; // and no DJ account is known
    for (const refusedCase& c : table) {
        SCOPED_TRACE(std::string(c.what == kind::dj ? "dj" : "playlist") + " repeat " + c.repeat);
        std::unique_ptr<calendarEntry> entry;
        if (c.what == kind::dj)
            entry = std::make_unique<calendarEntry_dj>(environment, 3, "", "", c.starttime, "", "", c.repeat, "1",
                                                       "nobody");
        else
            entry = std::make_unique<calendarEntry_playlist>(environment, 3, "", "", c.starttime, "", "", c.repeat, "0",
                                                             "0", "", "unregistered");
        // Leaves only the calls made by the check itself, which are counted below.
        environment.calls.clear();
        // The return value tells the caller whether to keep the entry. After a refusal only the
        // periodic one asks to stay.
        EXPECT_EQ(checkAt(*entry, "2026-12-21 11:00:00Z"), c.kept);
        EXPECT_FALSE(entry->isActive());
        // A refused start does not count as a run, so the kept periodic entry is not taken for one
        // that has already been on.
        EXPECT_EQ(entry->runCount(), 0);
        EXPECT_EQ(environment.calls.size(), 1u) << "one start asked for, nothing ended";
    }
}

struct djArchiveCase {
    const char* archiveText;
    bool captureOption;
    const char* expectedCall;
};

TEST_F(kinds, djEventEnablesTheAccountWithItsArchiveChoiceAndDisablesIt)
{
    // "1" and "0" decide by themselves, so they are paired with the opposite option. "inherit"
    // follows the option and is tried with both values.
    const std::vector<djArchiveCase> table = {
        {"1", false, "enableDJ anna archive"},    {"0", true, "enableDJ anna live"},
        {"inherit", true, "enableDJ anna archive"}, {"inherit", false, "enableDJ anna live"},
        {"", false, "enableDJ anna live"},
    };
    environment.knownDJs = {"anna"};
    for (const djArchiveCase& c : table) {
        SCOPED_TRACE(std::string("archive '") + c.archiveText + "' djcapture " + (c.captureOption ? "1" : "0"));
        // Set to the opposite of the tested value during construction, so an entry that read the
        // option too early would make the wrong call.
        environment.capture = !c.captureOption; // the option is read when the event starts, not when it is made
        calendarEntry_dj entry(environment, 4, "", "", "10:00:00", "", "", "", c.archiveText, "anna");
        environment.capture = c.captureOption;
        environment.calls.clear();
        EXPECT_TRUE(checkAt(entry, "2026-12-21 10:00:00Z"));
        EXPECT_TRUE(entry.isActive());
        entry.deactivate();
        EXPECT_FALSE(entry.isActive());
        // The archive choice matters only for enabling. Disabling names just the account.
        EXPECT_EQ(environment.calls, (std::vector<std::string>{c.expectedCall, "disableDJ anna"}));
    }
}

struct playlistCase {
    const char* loopatend;
    const char* shuffle;
    const char* priority;
    const char* duration;
    int32_t shuffleOption;
    const char* expectedCall;
};

TEST_F(kinds, playlistEventQueuesItsPlaylistWithItsSettings)
{
    // Five seconds after the start time, to show that the playlist is handed the time of the check
    // and not the planned start of 10:00:00.
    const std::time_t now = at("2026-12-21 10:00:05Z");
    const std::string when = " now=" + std::to_string(now);
    // 01:30:00 becomes 3600 + 1800 = 5400 seconds, and no duration becomes 0. Only "1" among these
    // texts turns looping on, so "yes" does not. A shuffle of "0" wins over the option 1, while
    // "inherit" and the empty text follow the option, where 2 also counts as on. Priorities may be
    // negative, "7x" reads as 7 and an empty one as 1.
    const std::vector<playlistCase> table = {
        {"1", "1", "5", "", 0, "activatePlaylist id=9 night loop=1 prio=5 shuffle=1 dur=0"},
        {"0", "0", "", "01:30:00", 1, "activatePlaylist id=9 night loop=0 prio=1 shuffle=0 dur=5400"},
        {"yes", "inherit", "-2", "", 0, "activatePlaylist id=9 night loop=0 prio=-2 shuffle=0 dur=0"},
        {"", "", "7x", "", 2, "activatePlaylist id=9 night loop=0 prio=7 shuffle=1 dur=0"},
    };
    for (const playlistCase& c : table) {
        SCOPED_TRACE(std::string(c.loopatend) + "/" + c.shuffle + "/" + c.priority + "/" + c.duration);
        // Set anew for each row, as the rows share one environment and would otherwise inherit the
        // option of the row before.
        environment.shuffle = c.shuffleOption;
        calendarEntry_playlist entry(environment, 9, "", "", "10:00:00", c.duration, "", "", c.loopatend, c.shuffle,
                                     c.priority, "night");
        environment.calls.clear();
        EXPECT_TRUE(entry.checkActivation(localRecord(now), now));
        EXPECT_TRUE(entry.isActive());
        entry.deactivate();
        EXPECT_EQ(environment.calls,
                  (std::vector<std::string>{c.expectedCall + when, "deactivateByCalendarID 9"}));
    }
}

TEST_F(kinds, relayEventAddsAndRemovesItsRequestAndRepeatsTheRemovalWhenIdle)
{
    // Here the priority is a number, unlike the playlist's text. The "&" in the url must reach the
    // relay unchanged, without XML escaping.
    calendarEntry_relay entry(environment, 2, "", "", "10:00:00", "00:10:00", "", "", "http://a.example/s?x=1&y=2", 4);
    EXPECT_TRUE(checkAt(entry, "2026-12-21 10:00:00Z"));
    // 10:10:00 is exactly the start plus the duration and still belongs to the run. The end comes
    // one second later.
    EXPECT_TRUE(checkAt(entry, "2026-12-21 10:10:00Z"));
    EXPECT_FALSE(checkAt(entry, "2026-12-21 10:10:01Z")) << "a one-off that ran is dropped once it ended";
    // The entry is already idle, yet the removal is sent again. The manager relies on this when it
    // removes an event that is not running.
    entry.deactivate();
    EXPECT_EQ(environment.calls, (std::vector<std::string>{"addRelay http://a.example/s?x=1&y=2 4",
                                                           "removeRelay http://a.example/s?x=1&y=2 4",
                                                           "removeRelay http://a.example/s?x=1&y=2 4"}));
}

// An environment whose relay refuses to end a request.
class stuckRelay : public fakeEnvironment {
public:
    // Starting still works through the inherited addRelay, so an entry can get into the running
    // state and then fail to leave it.
    void removeRelay(const uniString::utf8&, int32_t) override { throw std::runtime_error("relay is stuck"); }
};

TEST_F(kinds, theGuardLogsAFailureAndDropsTheEntryEvenWhileItRuns)
{
    channelCapture log(calendarLog());
    // The constructor takes an empty url without complaint. The error appears only when the check
    // tries to start the event.
    calendarEntry_relay emptyUrl(environment, 5, "", "", "10:00:00", "", "", "", "", 1);
    EXPECT_FALSE(checkAt(emptyUrl, "2026-12-21 10:00:00Z"));
    EXPECT_FALSE(emptyUrl.isActive());

    stuckRelay stuck;
    stuck.clock = at(kMade);
    calendarEntry_relay running(stuck, 6, "", "", "10:00:00", "00:01:00", "", "", "http://b.example/", 1);
    // Calls checkActivation directly with a running time of one minute: 10:00:00 starts the event
    // and 10:01:01 is the first second past its end.
    EXPECT_TRUE(running.checkActivation(localRecord(at("2026-12-21 10:00:00Z")), at("2026-12-21 10:00:00Z")));
    // The exception from removeRelay does not reach the caller. It is logged and turned into
    // false, the same answer as for an event that ended normally, so only isActive tells the two
    // apart.
    EXPECT_FALSE(running.checkActivation(localRecord(at("2026-12-21 10:01:01Z")), at("2026-12-21 10:01:01Z")));
    EXPECT_TRUE(running.isActive()) << "the caller must see that the dropped entry still runs";

    EXPECT_EQ(log.ofType('E'),
              (std::vector<std::string>{"[CALENDARMGR] Url is empty", "[CALENDARMGR] relay is stuck"}));
}

TEST_F(kinds, debugLinesTellEachDecisionOnlyWhileCalendarDebugIsOn)
{
    channelCapture log(calendarLog());
    // The base class serves as an event on its own here, so the lines come from the shared check
    // and not from one of the three kinds.
    calendarEntry oneOff(environment, 12, "", "", "10:00:00", "", "", "");
    checkAt(oneOff, "2026-12-21 09:00:00Z"); // debug off: silent
    // Switched on after the entry was made and checked once, so the flag has to be read at each
    // check and not stored at construction.
    environment.debugOn = true;
    checkAt(oneOff, "2026-12-21 10:00:00Z");
    // Writes no debug line of its own: in the expected list the activation is followed directly by
    // the check for removal.
    oneOff.deactivate();
    checkAt(oneOff, "2026-12-21 10:00:01Z");
    // The first seven lines belong to the check at 10:00:00 and the last two to the one a second
    // later. There the entry has already run, so it is removed before the activation check is
    // reached.
    const std::vector<std::string> expected = {
        "[CALENDARMGR] id=12 is not active. running activation check.",
        "[CALENDARMGR] id=12 start date range is ok",
        "[CALENDARMGR] id=12 end date range is ok",
        "[CALENDARMGR] id=12 is a non-repeating event",
        "[CALENDARMGR] id=12 start date is today",
        "[CALENDARMGR] id=12 has not yet run",
        "[CALENDARMGR] id=12 non-repeating event activating.",
        "[CALENDARMGR] id=12 is not active. Checking for removal",
        "[CALENDARMGR] id=12 non-repating event concluded. removing",
    };
    EXPECT_EQ(log.ofType('D'), expected);
}

TEST_F(kinds, debugStringsNameEveryField)
{
    // The repeat of 34 is 2 + 32, Monday and Friday. The three entries vary which of the dates,
    // the duration and the offset are given, so each m_has flag is seen both set and clear.
    calendarEntry_playlist playlist(environment, 1, "2026/12/21", "", "10:00:00", "00:30:00", "", "34", "1", "inherit",
                                    "3", "morning");
    calendarEntry_dj dj(environment, 2, "", "2027/01/31", "21:00:00", "", "", "0", "0", "anna");
    calendarEntry_relay relay(environment, 3, "", "", "00:15:00", "", "00:05:00", "128", "http://c.example/", 2);
    // What a date or offset that was not given looks like: all fields zero, including isdst.
    const std::string noDate = "year:0,mon:0,mday:0,hour:0,min:0,sec:0,isdst:0,wday:0,yday:0";
    // The fields count as in the C library's tm: year 126 is 1900 + 126 = 2026 and month 11 is
    // December. The start time is merged into the start date. With a date isdst is -1, which
    // leaves daylight saving to the library, and wday and yday are not filled in.
    EXPECT_EQ(playlist.debugString().toStdString(),
              " m_playlist=morning m_loopAtEnd=1 m_priority=3 m_shuffle=2  m_id=1"
              " m_startDate=year:126,mon:11,mday:21,hour:10,min:0,sec:0,isdst:-1,wday:0,yday:0 m_endDate=" +
                  noDate + " m_duration=1800 m_timeOffset=" + noDate +
                  " m_hasStartDate=1 m_hasEndDate=0 m_hasDuration=1 m_hasTimeOffset=0 m_repeat=34");
    // Without a start date the record still carries the start time, so hour is 21 while
    // m_hasStartDate stays 0. The end date 2027/01/31 gives year 127, month 0 and day 31.
    EXPECT_EQ(dj.debugString().toStdString(),
              " m_djName=anna  m_archive=0  m_id=2 m_startDate=year:0,mon:0,mday:0,hour:21,min:0,sec:0,isdst:0,wday:0,"
              "yday:0 m_endDate=year:127,mon:0,mday:31,hour:0,min:0,sec:0,isdst:-1,wday:0,yday:0 m_duration=0"
              " m_timeOffset=" + noDate + " m_hasStartDate=0 m_hasEndDate=1 m_hasDuration=0 m_hasTimeOffset=0 m_repeat=0");
    // The offset is kept as a record with minute 5, not as seconds, while a duration is a plain
    // number of seconds, as the 1800 for 00:30:00 above shows.
    EXPECT_EQ(relay.debugString().toStdString(),
              " m_url=http://c.example/  m_priority=2  m_id=3 m_startDate=year:0,mon:0,mday:0,hour:0,min:15,sec:0,"
              "isdst:0,wday:0,yday:0 m_endDate=" + noDate + " m_duration=0"
              " m_timeOffset=year:0,mon:0,mday:0,hour:0,min:5,sec:0,isdst:0,wday:0,yday:0"
              " m_hasStartDate=0 m_hasEndDate=0 m_hasDuration=0 m_hasTimeOffset=1 m_repeat=128");
}

} // namespace
