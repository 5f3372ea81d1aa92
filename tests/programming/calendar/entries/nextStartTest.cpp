// When a refused DJ's next event begins: the next run of an entry by its repeat rule, as the log line
// names it.

#include <gtest/gtest.h>

#include <string>

#include "programming/calendar/entries/calendarEntry.h"
#include "tests/programming/calendar/entries/calendarTestSupport.h"

namespace {

using namespace calendarTest;

// Asks fresh entries when their next run begins and compares the answer with fixed instants, where
// 0 stands for no coming run. The table covers the repeat rules seen from one moment; the tests
// after it hold the answer against checkActivation, so that the announced time and the real start
// agree. The fake clock is set before an entry is built, because a periodic grid only counts from
// its creation on.
struct nextCase {
    const char* name;
    const char* startdate;
    const char* enddate;
    const char* starttime;
    const char* timeoffset;
    const char* repeat;
    const char* now;      // UTC with 'Z'; 2026-12-27 is a Sunday
    const char* expected; // nullptr: none is coming
};

// Bit 32 is Friday, so from Sunday the 27th the next run is on 1 January 2027. A one-off without a
// date moves on to the next day once its window has closed, while one dated 2026/12/27 has nothing
// left.
const nextCase kCases[] = {
    {"one-off later today", "", "", "21:00:00", "", "0", "2026-12-27 10:00:00Z", "2026-12-27 21:00:00Z"},
    {"one-off on its date", "2027/01/05", "", "08:30:00", "", "0", "2026-12-27 10:00:00Z", "2027-01-05 08:30:00Z"},
    {"dateless one-off after its window", "", "", "09:00:00", "", "0", "2026-12-27 10:07:00Z", "2026-12-28 09:00:00Z"},
    {"one-off whose time passed", "2026/12/27", "", "08:30:00", "", "0", "2026-12-27 10:00:00Z", nullptr},
    {"Fridays, from a Sunday", "", "", "21:00:00", "", "32", "2026-12-27 10:00:00Z", "2027-01-01 21:00:00Z"},
    {"every day, later today", "", "", "21:00:00", "", "127", "2026-12-27 10:00:00Z", "2026-12-27 21:00:00Z"},
    {"every day, today's passed", "", "", "09:00:00", "", "127", "2026-12-27 10:00:00Z", "2026-12-28 09:00:00Z"},
    {"Sundays from a later start date", "2027/01/10", "", "09:00:00", "", "1", "2026-12-27 10:00:00Z",
     "2027-01-10 09:00:00Z"},
    {"weekly after its end date", "", "2026/12/20", "09:00:00", "", "127", "2026-12-27 10:00:00Z", nullptr},
    {"every 15 minutes", "", "", "00:15:00", "", "128", "2026-12-27 10:07:00Z", "2026-12-27 10:15:00Z"},
    {"every 15 minutes from 00:05", "", "", "00:15:00", "00:05:00", "128", "2026-12-27 10:07:00Z",
     "2026-12-27 10:20:00Z"},
    {"hourly on Mondays only", "", "", "01:00:00", "", "130", "2026-12-27 10:07:00Z", "2026-12-28 00:00:00Z"},
    {"a period of nothing", "", "", "00:00:00", "", "128", "2026-12-27 10:07:00Z", nullptr},
    {"every second", "", "", "00:00:01", "", "128", "2026-12-27 10:07:00Z", "2026-12-27 10:07:01Z"},
    {"every second, in the day's last second", "", "", "00:00:01", "", "128", "2026-12-27 23:59:59Z",
     "2026-12-28 00:00:00Z"},
};

TEST(calendarEntryNextStart, followsTheRepeatRule)
{
    timeZone zone(kUtc);
    fakeEnvironment environment;
    for (const nextCase& c : kCases) {
        SCOPED_TRACE(c.name);
        environment.clock = at(c.now);
        // The hour of duration decides whether today's window is over: 09:00:00 closes at
        // 10:00:00, before the 10:07:00 of its row.
        calendarEntry entry(environment, 1, c.startdate, c.enddate, c.starttime, "01:00:00", c.timeoffset, c.repeat);
        EXPECT_EQ(entry.nextStart(at(c.now)), c.expected ? at(c.expected) : 0);
    }
}

// The time slice starts a periodic event at the moment nextStart names, not a second earlier; across
// a clock change too, where the grid point the wall clock would name (02:15) does not exist.
TEST(calendarEntryNextStart, aPeriodicEventStartsWhenItSays)
{
    // In the spring row, summer time counts the grid from 22:00Z, and 4 * 45 minutes later is
    // 01:00Z. Counted in winter time from 23:00Z, the next point would be 01:15Z.
    const struct {
        const char* name;
        const char* zone;
        const char* period;
        const char* now;
        const char* expected;
    } cases[] = {
        {"every second", kUtc, "00:00:01", "2026-12-27 10:07:00Z", "2026-12-27 10:07:01Z"},
        {"every 7 hours", kUtc, "07:00:00", "2026-12-27 10:07:00Z", "2026-12-27 14:00:00Z"},
        // summer time begins at 01:00Z: 00:45Z is 01:45 CET, 01:00Z is 03:00 CEST
        {"every 45 minutes over the spring change", kCentralEurope, "00:45:00", "2026-03-29 00:45:00Z",
         "2026-03-29 01:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        timeZone zone(c.zone);
        fakeEnvironment environment;
        environment.clock = at(c.now);
        const std::time_t due = at(c.expected);
        {
            calendarEntry entry(environment, 1, "", "", c.period, "", "", "128");
            EXPECT_EQ(entry.nextStart(at(c.now)), due);
        }
        // Each moment gets a new entry, so that the check of the due second is not influenced by
        // the one a second earlier.
        for (const std::time_t then : {due - 1, due}) {
            calendarEntry entry(environment, 1, "", "", c.period, "", "", "128");
            ASSERT_TRUE(entry.checkActivation(localRecord(then), then));
            EXPECT_EQ(entry.isActive(), then == due) << then - due;
        }
    }
}

TEST(calendarEntryNextStart, aWeeklyEventThatRanTodayIsNextOnItsNextDay)
{
    timeZone zone(kUtc);
    fakeEnvironment environment;
    environment.clock = at("2026-12-27 08:00:00Z");
    calendarEntry entry(environment, 1, "", "", "09:00:00", "00:30:00", "", "127");
    const std::time_t run = at("2026-12-27 09:00:05Z");
    ASSERT_TRUE(entry.checkActivation(localRecord(run), run));
    ASSERT_TRUE(entry.isActive());
    // While the event runs, no next start is named.
    EXPECT_EQ(entry.nextStart(run), 0);
    // The window closed at 09:30:00, so this check ends the run but keeps the entry.
    const std::time_t ended = at("2026-12-27 09:31:00Z");
    entry.checkActivation(localRecord(ended), ended);
    ASSERT_FALSE(entry.isActive());
    // The question is put for a minute before today's start, yet the answer is tomorrow: the entry
    // remembers that it already ran today.
    EXPECT_EQ(entry.nextStart(at("2026-12-27 08:59:00Z")), at("2026-12-28 09:00:00Z"));
}

} // namespace
