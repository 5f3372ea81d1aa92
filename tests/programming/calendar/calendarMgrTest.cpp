// The calendar manager: ids, the add checks, the time slice on a clock of the test's own, removal and
// abort, and the protection of a calendar file that failed to load.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "inputs/relay/sourceRelay.h"
#include "app/stationCalendarEnvironment.h"
#include "programming/calendar/calendarLog.h"
#include "tests/support/channelCapture.h"
#include "tests/support/scopedGlobal.h"
#include "programming/calendar/calendarMgr.h"
#include "programming/dj/djMgr.h"
#include "programming/playlists/playlistMgr.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"

namespace {

// 2026-03-02 10:00:00 UTC, a Monday
const std::time_t kMonday10 = 1772445600;

// Records every call in order; the urls and names in the throw sets make that call fail.
class recordingEnvironment : public calendarEnvironment {
public:
    // Stands still unless a test moves it, so timeSlice can be run twice at one instant, or a
    // duration can be made to pass without waiting.
    std::time_t clock = kMonday10;
    std::vector<std::string> calls;
    // Entries are looked up but not erased, so a url listed here is refused at each attempt,
    // unlike those in failingRemovals.
    std::set<std::string> failingAdds;
    // each failing removal fails once per entry in the multiset
    std::multiset<std::string> failingRemovals;

    std::time_t currentTime() override { return clock; }
    bool calendarDebug() override { return false; }
    bool djCapture() override { return true; }
    int32_t shuffleOption() override { return 0; }
    void addRelay(const uniString::utf8& url, int32_t priority) override
    {
        // Recorded before the throw below, so a refused attempt still shows up in the calls a test
        // compares.
        calls.push_back("addRelay " + url.toStdString() + " " + std::to_string(priority));
        if (failingAdds.count(url.toStdString()))
            throw std::runtime_error("relay refused " + url.toStdString());
    }
    void removeRelay(const uniString::utf8& url, int32_t priority) override
    {
        calls.push_back("removeRelay " + url.toStdString() + " " + std::to_string(priority));
        const auto failing = failingRemovals.find(url.toStdString());
        if (failing != failingRemovals.end()) {
            // Erasing through the iterator takes out a single entry. Erasing by key would drop all
            // equal urls at once, and two entries would then fail only one removal.
            failingRemovals.erase(failing);
            throw std::runtime_error("relay stuck " + url.toStdString());
        }
    }
    // The archive flag is left unnamed and is not recorded. What becomes of it is checked with the
    // real DJ manager in the last test.
    bool enableDJ(const uniString::utf8& name, bool) override
    {
        calls.push_back("enableDJ " + name.toStdString());
        return true;
    }
    void disableDJ(const uniString::utf8& name) override { calls.push_back("disableDJ " + name.toStdString()); }
    bool activatePlaylist(int32_t id, const uniString::utf8& name, bool loop, int32_t priority, bool shuffle,
                          int64_t duration, int64_t) override
    {
        // std::to_string turns the flags into 0 or 1, so the expected texts read loop=0 and not
        // loop=false. The last argument of the call is not recorded.
        calls.push_back("activatePlaylist " + std::to_string(id) + " " + name.toStdString() + " loop=" +
                        std::to_string(loop) + " priority=" + std::to_string(priority) + " shuffle=" +
                        std::to_string(shuffle) + " duration=" + std::to_string(duration));
        return true;
    }
    void deactivateByCalendarID(int32_t id) override { calls.push_back("deactivateByCalendarID " + std::to_string(id)); }

    std::vector<std::string> takeCalls()
    {
        // The swap leaves calls empty, so each comparison covers only what happened since the
        // previous take. Tests also call this just to discard the calls of their preparation.
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
};

class CalendarMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* zone = std::getenv("TZ")) {
            // The text is copied, because the storage getenv points to may change with the setenv
            // below.
            m_zone = zone;
            m_hadZone = true;
        }
        // Events are given in local wall time. With local time equal to UTC, a start time of
        // 10:00:00 falls exactly on kMonday10, whatever zone the machine uses.
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override
    {
        // An unset TZ and an empty one mean different things to the C library, so m_hadZone
        // remembers which it was instead of testing m_zone for emptiness.
        if (m_hadZone)
            setenv("TZ", m_zone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // a one-off event due at once: no dates, start time 00:00:00
    uint32_t playlistNow(const char* name, const char* duration = "")
    {
        // The order is start date, end date, start time, duration, time offset, repeat, loop at
        // end, shuffle, priority and name. An empty text leaves a setting at its default.
        return calendar.addPlaylistEvent("", "", "", duration, "", "", "", "", "", name);
    }

    // Must stay above calendar: members are built in order of declaration and destroyed in
    // reverse, so the environment exists before the manager built on it and outlives it.
    recordingEnvironment environment;
    calendarMgr calendar{environment};

private:
    std::string m_zone;
    bool m_hadZone = false;
};

// Gives the ids in the order of the listing, joined by commas. In "<id>12</id>" found at 0 the
// closing tag is at 6, so the text starts at 0 + 4 and is 6 - 0 - 4 = 2 characters long: "12".
std::string idsListed(const calendarMgr& calendar)
{
    const std::string list = calendar.listEvents().toStdString();
    std::string ids;
    for (std::size_t at = list.find("<id>"); at != std::string::npos; at = list.find("<id>", at + 1))
        ids += (ids.empty() ? "" : ",") + list.substr(at + 4, list.find("</id>", at) - at - 4);
    return ids;
}

// Takes the one character after each "<active>" tag, which is 8 characters long, so the result has
// one digit per event in list order. "101" would mean that the second of three events is not
// running.
std::string activeListed(const calendarMgr& calendar)
{
    const std::string list = calendar.listEvents().toStdString();
    std::string flags;
    for (std::size_t at = list.find("<active>"); at != std::string::npos; at = list.find("<active>", at + 1))
        flags += list[at + 8];
    return flags;
}

TEST_F(CalendarMgrTest, IdsAreNeverGivenTwice)
{
    testSupport::tempFolder folder;
    // Neither entry carries an id: ids belong to the running manager and are handed out anew at a
    // load.
    const std::string file = folder.write(
        "calendar.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n"
                        "<event type=\"dj\">\n<dj archive=\"1\">anna</dj>\n<calendar  starttime=\"09:00:00\" repeat=\"2\" />\n</event>\n"
                        "<event type=\"relay\">\n<relay priority=\"3\" url=\"http://127.0.0.1:1/x\" />\n<calendar  starttime=\"00:00:00\" />\n</event>\n"
                        "</eventlist>\n");

    EXPECT_EQ(playlistNow("morning"), 1u);
    EXPECT_EQ(calendar.addDJEvent("", "", "", "", "", "", "", "anna"), 2u);
    EXPECT_EQ(calendar.addRelayEvent("", "", "", "", "", "", "http://127.0.0.1:1/r", ""), 3u);
    // Removes the highest id given so far. If ids were derived from the events still present, the
    // next add would get 3 again.
    calendar.removeEvent(3);
    // An empty url is refused before an id is used up, which is why the next add gets 4 and not 5.
    EXPECT_THROW(calendar.addRelayEvent("", "", "", "", "", "", "", ""), std::runtime_error);
    EXPECT_EQ(playlistNow("noon"), 4u);
    EXPECT_EQ(idsListed(calendar), "1,2,4");

    // a load replaces the events but goes on counting
    EXPECT_TRUE(calendar.loadCalendarFile(file));
    EXPECT_EQ(idsListed(calendar), "5,6");
    EXPECT_EQ(playlistNow("evening"), 7u);
    // adding and loading start nothing; the removal ended its event
    EXPECT_EQ(environment.calls, std::vector<std::string>{"removeRelay http://127.0.0.1:1/r 1"});
}

TEST_F(CalendarMgrTest, TheNextDJEventIsTheEarliestComingOneOfThatDJ)
{
    // A Sunday, with repeat texts read as a sum of weekdays: Monday is 2, Friday is 32, and 127
    // covers the whole week. The time is passed in, so the environment's clock plays no part here.
    const std::time_t sunday = 1798365600; // 2026-12-27 10:00:00 UTC
    calendar.addDJEvent("", "", "21:00:00", "01:00:00", "", "32", "1", "dave");  // Fridays
    calendar.addDJEvent("", "", "18:00:00", "01:00:00", "", "2", "1", "dave");   // Mondays
    calendar.addDJEvent("", "", "11:00:00", "01:00:00", "", "127", "1", "erin"); // another DJ, sooner
    // One day and eight hours after Sunday 10:00 is Monday 18:00. The Friday event was added
    // first, so the order of adding does not decide, and erin's event at 11:00 the same day is
    // left out by name.
    EXPECT_EQ(calendar.nextDJEventStart("dave", sunday), sunday + 86400 + 8 * 3600);
    // Zero stands for no coming event, so a caller has to test for it before using the result as a
    // time.
    EXPECT_EQ(calendar.nextDJEventStart("nobody", sunday), 0);
}

TEST_F(CalendarMgrTest, AddsRefuseTextThatTheFileCouldNotKeep)
{
    // The refusals cover emptiness, control characters and two kinds of broken UTF-8: 0xE9 opens a
    // three-byte sequence but a plain letter follows, and 0xC0 0xAF spells "/" in two bytes where
    // one is required. The accepted row holds characters that are special in XML, which must not
    // be a reason to refuse.
    const struct {
        const char* text;
        const char* problem; // null: accepted
    } texts[] = {
        {"", " cannot be empty"},
        {"line\nbreak", " must be UTF-8 text without control characters"},
        {"tab\there", " must be UTF-8 text without control characters"},
        {"latin1 \xe9t\xe9", " must be UTF-8 text without control characters"},
        {"overlong \xc0\xaf", " must be UTF-8 text without control characters"},
        {"Caf\xc3\xa9 & <Friends> \"live\"", nullptr},
    };
    // Lambdas without captures convert to plain function pointers, so the three adds with their
    // different parameter lists can be run through one table.
    const struct {
        const char* what;
        uint32_t (*add)(calendarMgr&, const std::string&);
    } kinds[] = {
        {"Playlist name",
         [](calendarMgr& c, const std::string& t) { return c.addPlaylistEvent("", "", "", "", "", "", "", "", "", t); }},
        {"DJ name", [](calendarMgr& c, const std::string& t) { return c.addDJEvent("", "", "", "", "", "", "", t); }},
        {"Relay url", [](calendarMgr& c, const std::string& t) { return c.addRelayEvent("", "", "", "", "", "", t, ""); }},
    };
    // Moves on only when a text is accepted. Each kind goes through five refusals before its
    // accepted text, so a refusal that used up an id would break the comparison for the first kind
    // already.
    uint32_t expectedId = 1;
    for (const auto& kind : kinds) {
        for (const auto& text : texts) {
            SCOPED_TRACE(std::string(kind.what) + ": " + text.text);
            if (!text.problem) {
                EXPECT_EQ(kind.add(calendar, text.text), expectedId++);
                continue;
            }
            try {
                kind.add(calendar, text.text);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                // The message starts with the kind of text, so the same problem reads "DJ name
                // cannot be empty" or "Relay url cannot be empty".
                EXPECT_EQ(std::string(e.what()), std::string(kind.what) + text.problem);
            }
        }
    }
    EXPECT_EQ(idsListed(calendar), "1,2,3");
}

// The relay sends its url's host and path as they are: DEL is refused as well, at an add and at a load.
TEST_F(CalendarMgrTest, ARelayUrlWithDeleteIsRefused)
{
    testSupport::channelCapture log(calendarLog());
    try {
        calendar.addRelayEvent("", "", "", "", "", "", "http://127.0.0.1:1/a\x7F", "");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Relay url must be UTF-8 text without control characters");
    }
    testSupport::tempFolder folder;
    // XML 1.0 permits the reference &#127;, so the parser accepts this file and the entry gets as
    // far as the url check. A raw control character such as 0x01 would have failed the whole load
    // instead.
    const std::string file = folder.write(
        "calendar.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n"
                        "<event type=\"relay\">\n<relay url=\"http://127.0.0.1:1/&#127;\" />\n<calendar />\n</event>\n"
                        "<event type=\"relay\">\n<relay url=\"http://127.0.0.1:1/ok\" />\n<calendar />\n</event>\n"
                        "</eventlist>\n");
    // Leaves only the lines of the load for the comparison below.
    log.clear();
    // One bad entry does not fail the load: the entry is skipped with a warning and reading goes
    // on with the next one.
    EXPECT_TRUE(calendar.loadCalendarFile(file));
    // The valid second entry gets id 1, so neither the refused add nor the skipped entry used up
    // an id.
    EXPECT_EQ(idsListed(calendar), "1");
    // The log shows the DEL character as the four printable characters \x7F, and entries are
    // numbered from 0, so the first one is number 0.
    EXPECT_EQ(log.ofType('W'), std::vector<std::string>{"[CALENDARMGR] Bad entry (http://127.0.0.1:1/\\x7F). Relay url "
                                                        "must be UTF-8 text without control characters. Entry "
                                                        "number 0 is skipped"});
}

TEST_F(CalendarMgrTest, EmptyTextsTakeTheirDefaults)
{
    // Has to start before the adds, since their log lines are checked at the end.
    testSupport::channelCapture log(calendarLog());
    playlistNow("morning");
    calendar.addRelayEvent("", "", "", "", "", "", "http://127.0.0.1:1/r", "");
    // Only the leading digits count, so "7x" gives priority 7, while the empty priority of the
    // relay before it gives 1.
    calendar.addRelayEvent("", "", "", "", "", "", "http://127.0.0.1:1/s", "7x");
    calendar.timeSlice();
    EXPECT_EQ(environment.takeCalls(),
              (std::vector<std::string>{"activatePlaylist 1 morning loop=0 priority=1 shuffle=0 duration=0",
                                        "addRelay http://127.0.0.1:1/r 1", "addRelay http://127.0.0.1:1/s 7"}));
    const std::vector<std::string> infos = log.ofType('I');
    // One info line per add. The time slice that starts the three events writes none of that type.
    ASSERT_EQ(infos.size(), 3u);
    // rfind with position 0 can match only at the very start, so this compares a prefix and leaves
    // the remaining fields of the line open.
    EXPECT_EQ(infos[0].rfind("[CALENDARMGR] Adding playlist event  m_playlist=morning", 0), 0u) << infos[0];
    EXPECT_EQ(infos[1].rfind("[CALENDARMGR] Adding relay event  m_url=http://127.0.0.1:1/r", 0), 0u) << infos[1];
}

TEST_F(CalendarMgrTest, DeferredDeactivationsComeFirst)
{
    const uint32_t ended = playlistNow("first");
    const uint32_t other = playlistNow("second");
    const uint32_t gone = playlistNow("third");
    calendar.timeSlice();
    // All three must be running, or the ends expected below would prove nothing.
    ASSERT_EQ(activeListed(calendar), "111");
    environment.takeCalls();

    testSupport::channelCapture log(calendarLog());
    // Only queues the id: the end reaches the environment at the next timeSlice. The same id is
    // queued twice to show that duplicates are kept.
    calendar.deactivateByID(static_cast<int32_t>(ended));
    calendar.deactivateByID(static_cast<int32_t>(ended));
    calendar.deactivateByID(static_cast<int32_t>(gone));
    // Zero and negative ids are ignored without a log line, while 99, a possible id that no event
    // has, is logged at once.
    calendar.deactivateByID(0);
    calendar.deactivateByID(-1);
    calendar.deactivateByID(99);
    // Removal does not wait for the time slice: it ends event 3 immediately, although that id is
    // still queued.
    calendar.removeEvent(static_cast<int32_t>(gone));
    EXPECT_EQ(environment.takeCalls(), std::vector<std::string>{"deactivateByCalendarID 3"});
    EXPECT_EQ(log.ofType('E'), std::vector<std::string>{"[CALENDARMGR] deactivateByID id 99 not found"});
    log.clear();

    // a second one-off event comes due in the same pass; its start follows the deferred ends
    calendar.addDJEvent("", "", "", "", "", "", "", "anna");
    calendar.timeSlice();
    // Event 1 is ended twice because it was queued twice. Id 3 leads to no call, as its event is
    // already gone, and the new DJ event starts after the queue has been worked off.
    EXPECT_EQ(environment.takeCalls(), (std::vector<std::string>{"deactivateByCalendarID 1",
                                                                 "deactivateByCalendarID 1", "enableDJ anna"}));
    // A queued id whose event was removed in the meantime is logged and passed over, and the rest
    // of the pass goes on.
    EXPECT_EQ(log.ofType('E'), std::vector<std::string>{"[CALENDARMGR] timeSlice id 3 not found"});
    // the ended one-off event is dropped in that very pass
    EXPECT_EQ(idsListed(calendar), std::to_string(other) + ",4");
    EXPECT_EQ(log.countPrefix("[CALENDARMGR] Removing event  m_playlist=first"), 1);

    // the deferred list was emptied
    calendar.timeSlice();
    // Event 2 has no duration and event 4 has just started, so a call here could only come from
    // ids left in the queue.
    EXPECT_TRUE(environment.takeCalls().empty());
}

TEST_F(CalendarMgrTest, OneFailingEntryIsDroppedAndTheOthersAreChecked)
{
    // The refused relay sits between two good events, so both a pass that stops at the failure and
    // one that loses earlier work would be noticed.
    environment.failingAdds = {"http://127.0.0.1:1/refused"};
    playlistNow("before");
    calendar.addRelayEvent("", "", "", "", "", "", "http://127.0.0.1:1/refused", "2");
    calendar.addDJEvent("", "", "", "", "", "", "", "after");
    testSupport::channelCapture log(calendarLog());
    calendar.timeSlice();
    // No removeRelay follows the refused start: the entry never became active, so there is nothing
    // to end before it is dropped.
    EXPECT_EQ(environment.takeCalls(),
              (std::vector<std::string>{"activatePlaylist 1 before loop=0 priority=1 shuffle=0 duration=0",
                                        "addRelay http://127.0.0.1:1/refused 2", "enableDJ after"}));
    EXPECT_EQ(log.ofType('E'), std::vector<std::string>{"[CALENDARMGR] relay refused http://127.0.0.1:1/refused"});
    EXPECT_EQ(idsListed(calendar), "1,3");
    EXPECT_EQ(activeListed(calendar), "11");
}

// An entry whose check fails while it runs is ended once more by the manager before it is deleted,
// so no relay request or DJ enable outlives its event.
TEST_F(CalendarMgrTest, AnEntryDroppedWhileRunningIsEndedFirst)
{
    // The first removal is the entry's own, made when its duration is over, and the second is the
    // manager's. With one failure only the first throws. With two both do, and a third error line
    // is logged.
    const struct {
        const char* what;
        int failures; // removals that fail
        std::vector<std::string> errors;
    } cases[] = {
        {"the second end succeeds", 1,
         {"[CALENDARMGR] relay stuck http://127.0.0.1:1/a", "[CALENDARMGR] id=1 failed while running. Deactivating before removal"}},
        {"the second end fails too", 2,
         {"[CALENDARMGR] relay stuck http://127.0.0.1:1/a", "[CALENDARMGR] id=1 failed while running. Deactivating before removal",
          "[CALENDARMGR] id=1 Deactivation failed: relay stuck http://127.0.0.1:1/a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recordingEnvironment env;
        calendarMgr subject(env);
        // Starts at the very second the clock shows and lasts ten seconds, so the first time slice
        // activates it.
        subject.addRelayEvent("", "", "10:00:00", "00:00:10", "", "", "http://127.0.0.1:1/a", "4");
        subject.timeSlice();
        ASSERT_EQ(activeListed(subject), "1");
        for (int i = 0; i < c.failures; ++i)
            env.failingRemovals.insert("http://127.0.0.1:1/a");
        // One second more than the duration, because an event still counts as running in the last
        // second of its duration.
        env.clock += 11;
        env.takeCalls();

        testSupport::channelCapture log(calendarLog());
        subject.timeSlice();
        // Two attempts in both cases: after the manager's own attempt fails there is no third one.
        EXPECT_EQ(env.takeCalls(), (std::vector<std::string>{"removeRelay http://127.0.0.1:1/a 4",
                                                             "removeRelay http://127.0.0.1:1/a 4"}));
        EXPECT_EQ(log.ofType('E'), c.errors);
        // A failed end does not keep the entry alive. It is removed once and the list ends up
        // empty, so the failure cannot repeat at each later pass.
        EXPECT_EQ(log.countPrefix("[CALENDARMGR] Removing event  m_url=http://127.0.0.1:1/a"), 1);
        EXPECT_EQ(subject.listEvents().toStdString(), "");
    }
}

TEST_F(CalendarMgrTest, BadIdsAreRefused)
{
    playlistNow("kept");
    // Leaves id 1 as one that was given and is free again, and the next event gets 2. Together
    // with 3, which was not given yet, that makes both kinds of unknown id.
    calendar.removeEvent(1);
    playlistNow("other");
    const struct {
        int32_t id;
        const char* text;
    } ids[] = {{0, "id value is out of range"}, {-5, "id value is out of range"}, {1, "id not found"}, {3, "id not found"}};
    for (const auto& id : ids) {
        SCOPED_TRACE(id.id);
        // Both methods share one signature, so the list can hold pointers to them, and each id is
        // tried on both.
        for (auto call : {&calendarMgr::removeEvent, &calendarMgr::abortEvent}) {
            try {
                (calendar.*call)(id.id);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), id.text);
            }
        }
    }
    // None of the refused calls touched the one remaining event.
    EXPECT_EQ(idsListed(calendar), "2");
}

TEST_F(CalendarMgrTest, RemovingAndAbortingEndTheEvents)
{
    EXPECT_EQ(calendar.listEvents().toStdString(), "");
    calendar.addDJEvent("", "", "", "", "", "", "", "anna");                // 1, due now
    calendar.addDJEvent("", "", "23:00:00", "", "", "", "", "anna");        // 2, due tonight
    calendar.addDJEvent("", "", "", "", "", "", "", "annabel");             // 3
    calendar.addDJEvent("", "", "", "", "", "127", "", "anna");             // 4, weekly, due now
    calendar.addRelayEvent("", "", "", "", "", "127", "http://127.0.0.1:1/r", "1"); // 5
    calendar.timeSlice();
    // Event 2 starts at 23:00 and the clock shows 10:00, hence the single 0.
    EXPECT_EQ(activeListed(calendar), "10111");
    environment.takeCalls();

    calendar.abortEvent(5);
    EXPECT_EQ(environment.takeCalls(), std::vector<std::string>{"removeRelay http://127.0.0.1:1/r 1"});
    // Aborting ends the run but keeps the event, unlike removal. Event 5 repeats on all days of
    // the week, so it has later days to run on.
    EXPECT_EQ(idsListed(calendar), "1,2,3,4,5");

    testSupport::channelCapture log(calendarLog());
    calendar.removeDJEvents("anna");
    // Three calls for events 1, 2 and 4: removal ends an event even if it never started, as with
    // the one due at 23:00.
    EXPECT_EQ(environment.takeCalls(),
              (std::vector<std::string>{"disableDJ anna", "disableDJ anna", "disableDJ anna"}));
    // The space after the name keeps "annabel" from matching. The ids below show the same for the
    // removal itself, which compares whole names.
    EXPECT_EQ(log.countPrefix("[CALENDARMGR] Removing event  m_djName=anna "), 3);
    EXPECT_EQ(idsListed(calendar), "3,5");
    // A name without events is no error and causes no calls, as the next comparison of calls
    // confirms.
    calendar.removeDJEvents("nobody");

    calendar.abortAllEvents();
    // Only the running event is ended. The relay was aborted before, so it gets no second
    // removeRelay here.
    EXPECT_EQ(environment.takeCalls(), std::vector<std::string>{"disableDJ annabel"});
    // the aborted weekly relay waits for its next day
    calendar.timeSlice();
    // The clock has not moved, so the relay would still be due if the abort did not count as
    // today's run. The one-off event 3 is dropped in this pass.
    EXPECT_TRUE(environment.takeCalls().empty());
    EXPECT_EQ(idsListed(calendar), "5");
}

// A calendar file that exists but did not load is not replaced by what little the calendar holds.
TEST_F(CalendarMgrTest, AFileThatFailedToLoadIsProtected)
{
    // Written exactly as the manager saves it, down to the two spaces after "calendar", because
    // the saved file is compared with it character by character.
    const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n"
                             "<event type=\"dj\">\n<dj archive=\"1\">anna</dj>\n<calendar  starttime=\"09:00:00\" />\n"
                             "</event>\n</eventlist>\n";
    const std::string empty = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n</eventlist>\n";
    const struct {
        const char* what;
        std::string content; // empty: no file
        bool loads;
        bool protectedFile;
    } cases[] = {
        {"not well-formed", "<?xml version=\"1.0\"?>\n<eventlist>\n<event type=\"dj\">\n", false, true},
        {"missing", "", false, false},
        {"well-formed", good, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testSupport::tempFolder folder;
        const std::string path = folder.file("calendar.xml");
        if (!c.content.empty())
            folder.write("calendar.xml", c.content);
        recordingEnvironment env;
        calendarMgr subject(env);
        EXPECT_EQ(subject.loadCalendarFile(path), c.loads);
        // neither aborts nor the time slice's drops count as changes
        subject.abortAllEvents();
        subject.timeSlice();
        // Nothing was added or removed by hand yet. The damaged file must stay as it is and must
        // not be moved aside either.
        subject.saveCalendarFile(path);
        if (c.protectedFile) {
            EXPECT_EQ(testSupport::readFile(path), c.content);
            EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
        } else {
            EXPECT_EQ(testSupport::readFile(path), c.loads ? good : empty);
        }

        // an event added through the admin interface: the file is moved aside once, then saved over
        const uint32_t added = subject.addPlaylistEvent("", "", "12:00:00", "", "", "2", "", "", "", "monday");
        subject.saveCalendarFile(path);
        subject.removeEvent(static_cast<int32_t>(added));
        // The second save must not move the file again: that would replace the damaged original in
        // the .bad file with the list just saved, and the comparison below would fail.
        subject.saveCalendarFile(path);
        EXPECT_EQ(std::filesystem::exists(path + ".bad"), c.protectedFile);
        if (c.protectedFile) {
            EXPECT_EQ(testSupport::readFile(path + ".bad"), c.content);
        }

        // what was saved reads back to the same file
        calendarMgr reread(env);
        // Holds in each case, since by now the path has a file written by the manager itself, even
        // where the first load failed.
        EXPECT_TRUE(reread.loadCalendarFile(path));
        reread.saveCalendarFile(folder.file("again.xml"));
        EXPECT_EQ(testSupport::readFile(folder.file("again.xml")), testSupport::readFile(path));
    }
}

TEST_F(CalendarMgrTest, AFileThatCannotBeSetAsideIsNotSavedOver)
{
    testSupport::tempFolder folder;
    const std::string path = folder.write("calendar.xml", "<eventlist>");
    // a folder in the way of the rename
    std::filesystem::create_directories(path + ".bad/full");
    calendarMgr subject(environment);
    EXPECT_FALSE(subject.loadCalendarFile(path));
    // Without a change the save would leave the file alone anyway and would not try the rename
    // this test is about.
    subject.addDJEvent("", "", "", "", "", "", "", "anna");
    testSupport::channelCapture log(calendarLog());
    subject.saveCalendarFile(path);
    // Losing the new event on disk is accepted here: the only copy of the damaged file counts for
    // more than the save.
    EXPECT_EQ(testSupport::readFile(path), "<eventlist>");
    const std::vector<std::string> errors = log.ofType('E');
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("[CALENDARMGR] Could not move calendar file " + path, 0), 0u) << errors[0];
}

// getStatus fills four texts and only the playlist's name is of use here. It is empty when no
// playlist is current.
std::string currentPlaylist(const playlistMgr& playlists)
{
    uniString::utf8 name, file, track, next;
    playlists.getStatus(name, file, track, next);
    return name.toStdString();
}

// The manager a run makes acts on that run's playlist manager, DJ manager and relay.
TEST_F(CalendarMgrTest, TheStationsEventsReachItsManagersAndTheRelay)
{
    testSupport::tempFolder folder;
    playlistMgr playlists;
    playlists.registerPlaylists({{"morning", folder.write("morning.lst", folder.file("a.mp3") + "\n")}});
    // stationCalendarEnvironment is built without arguments and finds the managers through the
    // globals, so both have to be installed before the calendar is used.
    testSupport::scopedGlobal playlistsInstalled(gPlaylistMgr, &playlists);
    djMgr djs;
    djInfo anna(5, "anna", "apw");
    djs.setDJs({{"anna", anna}});
    testSupport::scopedGlobal djsInstalled(gDjMgr, &djs);
    gSourceRelay.create();
    {
        stationCalendarEnvironment environment;
        calendarMgr station(environment);
        const uint32_t dj = station.addDJEvent("", "", "", "", "", "", "0", "anna");
        const uint32_t relay = station.addRelayEvent("", "", "", "", "", "", "http://127.0.0.1:1/live", "3");
        const uint32_t morning = station.addPlaylistEvent("", "", "", "", "", "", "", "", "7", "morning");
        station.addPlaylistEvent("", "", "", "", "", "", "", "", "", "unregistered");
        // Starts as true, so that the false checked later must have come from the event's archive
        // choice "0".
        bool archive = true;
        // Adding the event does not enable the account yet. Permission comes with the time slice
        // that starts it.
        EXPECT_EQ(djs.requestRunPermission("anna", "apw", "127.0.0.1", 1, archive), runDenied);
        station.timeSlice();
        EXPECT_EQ(djs.requestRunPermission("anna", "apw", "127.0.0.1", 1, archive), runGranted);
        EXPECT_FALSE(archive);
        // The relay holds a request with its priority in brackets, and the test looks only at that
        // request, not at a connection.
        EXPECT_EQ(gSourceRelay.pendingRequests(), std::vector<uniString::utf8>{"http://127.0.0.1:1/live (3)"});
        EXPECT_EQ(currentPlaylist(playlists), "morning");
        // the playlist manager refused the unregistered one, which the calendar then dropped
        EXPECT_EQ(idsListed(station), "1,2,3");

        station.removeEvent(static_cast<int32_t>(dj));
        station.removeEvent(static_cast<int32_t>(relay));
        EXPECT_FALSE(djs.copyAllDJs().at("anna").enabled);
        // With the account disabled, a DJ who was let in before is told to stop at the next
        // request to continue.
        EXPECT_EQ(djs.requestContinuePermission("anna", "", "mp3"), continueStop);
        EXPECT_TRUE(gSourceRelay.pendingRequests().empty());
        station.removeEvent(static_cast<int32_t>(morning));
        // Removing the event also takes its playlist out of the playlist manager, so no name is
        // left to report.
        EXPECT_EQ(currentPlaylist(playlists), "");
    }
    gSourceRelay.destroy();
}

} // namespace
