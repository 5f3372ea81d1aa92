// The repeat rules of one entry, stepped through given local times. Expected due times follow the
// rule as it stands: the due record of a one-off (without a start date) and of a weekly event, and
// the anchor of a time-periodic grid, take now's daylight-saving flag.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "programming/calendar/calendarLog.h"
#include "programming/calendar/entries/calendarEntry.h"
#include "tests/programming/calendar/entries/calendarTestSupport.h"
#include "tests/support/channelCapture.h"

namespace {

using namespace calendarTest;

// Drives one calendar entry per table row through a series of checks and aborts at given instants,
// and compares what it keeps, whether it is active and when its run was due. A row gives the zone,
// the moment of creation, the entry's texts and the steps; the parameterized test at the end turns
// it into a live entry on a fake environment. The entry carries its state from step to step, so
// the steps of a row only make sense in their order. Errors are captured over the whole row and
// compared once after the last step.
enum class act { check, abort };

struct step {
    act what;
    const char* when; // UTC with 'Z'
    // The expected answer of checkActivation; false means that the entry is finished and is to be
    // dropped.
    bool keep;
    bool active;
    const char* scheduled; // the due time of a start made by this step
};

// Leaving out the due time states that this check must not start the event.
step check(const char* when, bool keep, bool active, const char* scheduled = nullptr)
{
    return step{act::check, when, keep, active, scheduled};
}
// The time is an empty text and not nullptr because the trace message appends it before the kind
// of step is looked at. The remaining values are fillers, as an abort is not checked by itself;
// its effect shows in the next step.
step abortEvent() { return step{act::abort, "", true, false, nullptr}; }

struct activationCase {
    const char* name;
    // Decides which instant a local start time stands for. On 25 October in central Europe, 02:30
    // is 00:30Z while now is in summer time and 01:30Z afterwards. A weekly event of 20 minutes
    // missed at 00:55Z, when the first window has closed at 00:50Z, therefore still starts at
    // 01:35Z.
    const char* zone;
    // The clock while the entry is built. A periodic entry ignores grid points before it: made at
    // 10:00:30 with a period of 7 seconds it first starts at 10:00:36, because that is 36036
    // seconds after midnight, or 5148 periods.
    const char* made;
    // Ties a one-off to a single day, so it never runs once that day's window is gone; without a
    // date it takes the next open window. A repeating entry is only held back until this day.
    const char* startdate;
    // The last day of a repeating entry, itself included. With 2026/12/21 a running event is still
    // active at 23:59:59 of that day; the first check on the 22nd ends it and drops the entry.
    const char* enddate;
    // A time of day for one-off and weekly entries, but the period for a periodic one: 00:15:00
    // then means every quarter of an hour counted from local midnight. A period of nothing never
    // starts.
    const char* starttime;
    // Empty means that the run has no end of its own. 00:00:00 is a real duration: a one-off with
    // it has no open window and never starts, while a periodic entry starts and ends at the first
    // check in a later second.
    const char* duration;
    // Shifts the periodic grid away from midnight. In the autumn row, period 00:45:00 and offset
    // 00:30:00 count from 22:00Z while summer time lasts, so 30 + 3 * 45 minutes give 00:45Z.
    // After the change midnight is taken as 23:00Z, and 30 + 2 * 45 minutes give 01:00Z.
    const char* timeoffset;
    // Weekday bits from Sunday 1 and Monday 2 up to Saturday 64, with 128 for a periodic entry; 0
    // or empty is a one-off. So 34 is Monday and Friday, 130 is periodic on Mondays, and 128 alone
    // is periodic on every day. In 384 the extra bit 256 counts as a day limit that no weekday
    // meets.
    const char* repeat;
    std::vector<step> steps;
    const char* error; // the one error line the steps log, if any
};

const char* const kUtcZone = "UTC";
// The day matters: with repeat 34 an entry is due on this Monday and again on Friday the 25th.
const char* const kMonday = "2026-12-21 08:00:00Z";

// The rows pin down the edges of a window. A one-off or weekly event starts only before start plus
// duration, but a running one ends only after that second: 09:00:00 for 00:30:00 is not started at
// 09:30:00, while a run already going is still active then and ends at 09:30:01. A periodic entry
// is different: seen at 10:33:00 it still starts for the missed point 10:15:00, and its ten
// minutes end it at the next check.
const std::vector<activationCase>& cases()
{
    // The spring rows depend on now's daylight-saving flag. At 01:10Z on 29 March it is summer
    // time, so a start at 01:30 without a date is converted with two hours' difference to 23:30Z
    // of the day before. With the date given, the conversion picks winter time for 01:30 and gives
    // 00:30Z. The duration of two hours then ends the runs after 01:30Z and 02:30Z.
    static const std::vector<activationCase> table = {
        // ---- one-off ----
        {"one-off without dates starts at its time and stays until aborted, then is dropped", kUtcZone, kMonday, "", "",
         "10:00:00", "", "", "",
         {check("2026-12-21 09:59:59Z", true, false), check("2026-12-21 10:00:00Z", true, true, "2026-12-21 10:00:00Z"),
          check("2026-12-23 12:00:00Z", true, true), abortEvent(), check("2026-12-23 12:00:01Z", false, false)},
         nullptr},
        {"one-off whose time has passed today starts at the next check", kUtcZone, kMonday, "", "", "06:00:00", "", "",
         "0", {check("2026-12-21 12:00:00Z", true, true, "2026-12-21 06:00:00Z")}, nullptr},
        {"one-off with a start date in the past never runs and stays", kUtcZone, kMonday, "2026/12/20", "", "10:00:00",
         "", "", "",
         {check("2026-12-21 10:00:00Z", true, false), check("2026-12-25 10:00:00Z", true, false),
          check("2027-06-01 10:00:00Z", true, false)},
         nullptr},
        {"one-off with a later start date waits for its day and time", kUtcZone, kMonday, "2026/12/23", "", "10:00:00",
         "", "", "",
         {check("2026-12-22 10:00:00Z", true, false), check("2026-12-23 09:59:59Z", true, false),
          check("2026-12-23 10:00:00Z", true, true, "2026-12-23 10:00:00Z")},
         nullptr},
        {"one-off without a start date whose window closed runs in the next day's window", kUtcZone, kMonday, "", "",
         "09:00:00", "00:30:00", "", "",
         {check("2026-12-21 09:30:00Z", true, false), check("2026-12-22 09:10:00Z", true, true, "2026-12-22 09:00:00Z"),
          check("2026-12-22 09:30:00Z", true, true), check("2026-12-22 09:30:01Z", false, false)},
         nullptr},
        {"one-off with a start date whose window closed never runs", kUtcZone, kMonday, "2026/12/21", "", "09:00:00",
         "00:30:00", "", "", {check("2026-12-21 09:31:00Z", true, false), check("2026-12-22 09:10:00Z", true, false)},
         nullptr},
        {"one-off with a duration of 00:00:00 never starts", kUtcZone, kMonday, "", "", "09:00:00", "00:00:00", "", "",
         {check("2026-12-21 09:00:00Z", true, false), check("2026-12-22 09:00:00Z", true, false)}, nullptr},
        {"a start date with month 13 never runs", kUtcZone, kMonday, "2026/13/01", "", "00:00:00", "", "", "",
         {check("2026-12-21 12:00:00Z", true, false), check("2027-01-01 12:00:00Z", true, false)}, nullptr},
        {"a date of two pieces counts as none given", kUtcZone, kMonday, "2026//21", "", "10:00:00", "", "", "",
         {check("2026-12-25 10:00:00Z", true, true, "2026-12-25 10:00:00Z")}, nullptr},

        // ---- weekly ----
        {"weekly Monday and Friday 09:00 for an hour", kUtcZone, kMonday, "", "", "09:00:00", "01:00:00", "", "34",
         {check("2026-12-21 08:59:59Z", true, false), check("2026-12-21 09:00:00Z", true, true, "2026-12-21 09:00:00Z"),
          check("2026-12-21 10:00:00Z", true, true), check("2026-12-21 10:00:01Z", true, false),
          check("2026-12-22 09:30:00Z", true, false), check("2026-12-25 09:59:59Z", true, true, "2026-12-25 09:00:00Z"),
          check("2026-12-25 10:00:01Z", true, false)},
         nullptr},
        {"weekly aborted inside its window does not start again that day", kUtcZone, kMonday, "", "", "09:00:00",
         "01:00:00", "", "34",
         {check("2026-12-21 09:00:00Z", true, true, "2026-12-21 09:00:00Z"), abortEvent(),
          check("2026-12-21 09:30:00Z", true, false), check("2026-12-21 09:59:59Z", true, false),
          check("2026-12-25 09:00:00Z", true, true, "2026-12-25 09:00:00Z")},
         nullptr},
        {"weekly first seen when its window has closed skips that day", kUtcZone, kMonday, "", "", "09:00:00",
         "01:00:00", "", "34", {check("2026-12-25 10:00:00Z", true, false)}, nullptr},
        {"weekly without a duration stays active across days and is not started again", kUtcZone, kMonday, "", "",
         "10:00:00", "", "", "127",
         {check("2026-12-21 10:00:00Z", true, true, "2026-12-21 10:00:00Z"),
          check("2026-12-22 10:00:00Z", true, true, "2026-12-21 10:00:00Z")},
         nullptr},
        {"an end date equal to today allows a run; the next day ends and drops it", kUtcZone, kMonday, "", "2026/12/21",
         "10:00:00", "", "", "127",
         {check("2026-12-21 10:00:00Z", true, true, "2026-12-21 10:00:00Z"), check("2026-12-21 23:59:59Z", true, true),
          check("2026-12-22 00:00:00Z", false, false)},
         nullptr},
        {"an idle entry is dropped the day after its end date", kUtcZone, kMonday, "", "2026/12/21", "23:00:00", "",
         "", "127", {check("2026-12-21 22:00:00Z", true, false), check("2026-12-22 00:00:00Z", false, false)}, nullptr},
        {"a start date later than today holds a weekly event back", kUtcZone, kMonday, "2026/12/25", "", "09:00:00", "",
         "", "34",
         {check("2026-12-21 09:30:00Z", true, false), check("2026-12-25 09:30:00Z", true, true, "2026-12-25 09:00:00Z")},
         nullptr},
        {"weekly at 25:00:00 is due only the next day, so never", kUtcZone, kMonday, "", "", "25:00:00", "", "", "127",
         {check("2026-12-21 23:59:59Z", true, false), check("2026-12-22 01:30:00Z", true, false)}, nullptr},
        {"repeat 256 has no weekday bit and never becomes due", kUtcZone, kMonday, "", "", "00:00:00", "", "", "256",
         {check("2026-12-21 12:00:00Z", true, false), check("2026-12-27 12:00:00Z", true, false)}, nullptr},

        // ---- time-periodic ----
        {"periodic every 15 minutes from midnight skips the grid points before it was made", kUtcZone,
         "2026-12-21 10:07:00Z", "", "", "00:15:00", "", "", "128",
         {check("2026-12-21 10:14:59Z", true, false), check("2026-12-21 10:15:00Z", true, true, "2026-12-21 10:15:00Z"),
          abortEvent(), check("2026-12-21 10:29:59Z", true, false),
          check("2026-12-21 10:30:00Z", true, true, "2026-12-21 10:30:00Z")},
         nullptr},
        {"periodic with a time offset of 00:05:00", kUtcZone, "2026-12-21 10:07:00Z", "", "", "00:15:00", "",
         "00:05:00", "128",
         {check("2026-12-21 10:19:59Z", true, false), check("2026-12-21 10:20:00Z", true, true, "2026-12-21 10:20:00Z")},
         nullptr},
        {"periodic seen late starts at the missed point and its duration ends it at the next check", kUtcZone,
         "2026-12-21 10:07:00Z", "", "", "00:15:00", "00:10:00", "", "128",
         {check("2026-12-21 10:33:00Z", true, true, "2026-12-21 10:15:00Z"), check("2026-12-21 10:33:01Z", true, false),
          check("2026-12-21 10:44:59Z", true, false), check("2026-12-21 10:45:00Z", true, true, "2026-12-21 10:45:00Z")},
         nullptr},
        {"periodic with a duration of 00:00:00 ends at the first check after its start", kUtcZone,
         "2026-12-21 10:07:00Z", "", "", "01:00:00", "00:00:00", "", "128",
         {check("2026-12-21 11:00:00Z", true, true, "2026-12-21 11:00:00Z"), check("2026-12-21 11:00:00Z", true, true),
          check("2026-12-21 11:00:01Z", true, false)},
         nullptr},
        {"periodic with a period of 00:00:00 never starts and stays", kUtcZone, "2026-12-21 10:07:00Z", "", "",
         "00:00:00", "", "", "128", {check("2026-12-21 10:08:00Z", true, false), check("2026-12-22 00:00:00Z", true, false)},
         nullptr},
        {"periodic limited to Mondays", kUtcZone, "2026-12-21 10:07:00Z", "", "", "01:00:00", "", "", "130",
         {check("2026-12-21 11:00:00Z", true, true, "2026-12-21 11:00:00Z"), abortEvent(),
          check("2026-12-22 05:00:00Z", true, false), check("2026-12-28 05:00:00Z", true, true, "2026-12-28 00:00:00Z")},
         nullptr},
        {"repeat 384 is periodic without a weekday bit and never becomes due", kUtcZone, "2026-12-21 10:07:00Z", "", "",
         "00:15:00", "", "", "384", {check("2026-12-21 12:00:00Z", true, false), check("2026-12-27 12:00:00Z", true, false)},
         nullptr},
        {"periodic running without a duration is ended and dropped after its end date", kUtcZone,
         "2026-12-21 10:07:00Z", "", "2026/12/21", "01:00:00", "", "", "128",
         {check("2026-12-21 11:00:00Z", true, true, "2026-12-21 11:00:00Z"), check("2026-12-22 00:30:00Z", false, false)},
         nullptr},
        {"periodic made by a clock ten years ahead waits for the first grid point after that", kUtcZone,
         "2036-01-01 10:00:30Z", "", "", "00:00:07", "", "", "128",
         {check("2026-12-21 12:00:00Z", true, false), check("2036-01-01 10:00:35Z", true, false),
          check("2036-01-01 10:00:36Z", true, true, "2036-01-01 10:00:36Z")},
         nullptr},

        // ---- dates that cannot be converted ----
        {"one-off on a day before 1970", kUtcZone, "1960-06-01 00:00:00Z", "1960/06/01", "", "10:00:00", "", "", "",
         {check("1960-06-01 12:00:00Z", false, false)}, "[CALENDARMGR] Fatal date/time conversion error"},
        {"weekly on a day before 1970", kUtcZone, "1960-06-01 00:00:00Z", "", "", "10:00:00", "", "", "127",
         {check("1960-06-01 12:00:00Z", false, false)}, "[CALENDARMGR] Fatal date/time conversion error. id=7"},
        {"periodic on a day before 1970", kUtcZone, "1960-06-01 00:00:00Z", "", "", "01:00:00", "", "", "128",
         {check("1960-06-01 12:00:00Z", false, false)}, "[CALENDARMGR] Fatal date/time conversion error (next). id=7"},
        {"periodic made before 1970 and checked later", kUtcZone, "1960-06-01 00:00:00Z", "", "", "01:00:00", "", "",
         "128", {check("2026-12-21 12:00:00Z", false, false)},
         "[CALENDARMGR] Fatal date/time conversion error (last). id=7"},

        // ---- central European time on its change days (29 March and 25 October 2026) ----
        {"one-off after the spring change takes its start time with summer time", kCentralEurope,
         "2026-03-28 12:00:00Z", "", "", "01:30:00", "02:00:00", "", "",
         {check("2026-03-29 01:10:00Z", true, true, "2026-03-28 23:30:00Z"), check("2026-03-29 01:30:00Z", true, true),
          check("2026-03-29 01:30:01Z", false, false)},
         nullptr},
        {"one-off with its start date given leaves the flag to the conversion", kCentralEurope, "2026-03-28 12:00:00Z",
         "2026/03/29", "", "01:30:00", "02:00:00", "", "",
         {check("2026-03-29 01:10:00Z", true, true, "2026-03-29 00:30:00Z"), check("2026-03-29 02:30:01Z", false, false)},
         nullptr},
        {"one-off at a time of the spring gap", kCentralEurope, "2026-03-28 12:00:00Z", "", "", "02:30:00", "", "", "",
         {check("2026-03-29 00:59:59Z", true, false), check("2026-03-29 01:40:00Z", true, true, "2026-03-29 00:30:00Z")},
         nullptr},
        {"weekly on the autumn Sunday at 02:30 runs in the first pass of that hour", kCentralEurope,
         "2026-10-24 12:00:00Z", "", "", "02:30:00", "", "", "1",
         {check("2026-10-25 00:29:59Z", true, false), check("2026-10-25 00:30:00Z", true, true, "2026-10-25 00:30:00Z")},
         nullptr},
        {"weekly on the autumn Sunday at 02:30 missed in summer time runs in the repeated hour", kCentralEurope,
         "2026-10-24 12:00:00Z", "", "", "02:30:00", "00:20:00", "", "1",
         {check("2026-10-25 00:55:00Z", true, false), check("2026-10-25 01:35:00Z", true, true, "2026-10-25 01:30:00Z")},
         nullptr},
        {"periodic grid after the spring change is anchored at midnight with summer time", kCentralEurope,
         "2026-03-29 02:50:00Z", "", "", "00:45:00", "", "", "128",
         {check("2026-03-29 03:14:59Z", true, false), check("2026-03-29 03:15:00Z", true, true, "2026-03-29 03:15:00Z")},
         nullptr},
        {"periodic grid with an offset moves by an hour at the autumn change", kCentralEurope, "2026-10-25 00:10:00Z",
         "", "", "00:45:00", "", "00:30:00", "128",
         {check("2026-10-25 00:44:59Z", true, false), check("2026-10-25 00:45:00Z", true, true, "2026-10-25 00:45:00Z"),
          abortEvent(), check("2026-10-25 00:59:59Z", true, false),
          check("2026-10-25 01:00:00Z", true, true, "2026-10-25 01:00:00Z")},
         nullptr},
    };
    return table;
}

// GoogleTest finds this function through the parameter's namespace and uses it to print a row;
// without it a failure would show the bytes of the struct.
void PrintTo(const activationCase& c, std::ostream* out) { *out << c.name; }

class checkActivationTable : public ::testing::TestWithParam<activationCase> {};

// The zone comes first and the entry last, so on leaving the test the entry is destroyed before
// the log capture, the environment and the zone it was used with.
TEST_P(checkActivationTable, followsTheRepeatRule)
{
    const activationCase& c = GetParam();
    timeZone zone(c.zone);
    fakeEnvironment environment;
    // Must be set before the entry is built. It is not moved afterwards: the steps hand their own
    // time to checkActivation, and the clock keeps showing the moment of creation.
    environment.clock = at(c.made);
    channelCapture log(calendarLog());
    // The number 7 is the id that the rows with a conversion error expect in their log line.
    calendarEntry entry(environment, 7, c.startdate, c.enddate, c.starttime, c.duration, c.timeoffset, c.repeat);

    int number = 0;
    for (const step& s : c.steps) {
        ++number;
        SCOPED_TRACE("step " + std::to_string(number) + " at " + s.when);
        if (s.what == act::abort) {
            entry.deactivate();
            continue;
        }
        // Both values are taken before the check, because isActive afterwards cannot tell a new
        // start from a run that simply goes on.
        const bool wasActive = entry.isActive();
        const int32_t runsBefore = entry.runCount();
        const std::time_t now = at(s.when);
        // The local record and the instant must describe the same moment; the record also brings
        // the daylight-saving flag the rule works with.
        EXPECT_EQ(entry.checkActivation(localRecord(now), now), s.keep);
        EXPECT_EQ(entry.isActive(), s.active);
        // a due time in the table marks a start, unless the entry was already running
        const bool started = entry.runCount() != runsBefore;
        EXPECT_EQ(started, s.scheduled != nullptr && !wasActive);
        // Also holds for a run that goes on. In the weekly row without a duration, the check on
        // the 22nd still names 10:00:00Z of the 21st, which shows that the second due day neither
        // restarted the event nor moved its start.
        if (s.scheduled) {
            EXPECT_EQ(entry.scheduledStart(), at(s.scheduled));
        }
    }
    const std::vector<std::string> errors = log.ofType('E');
    if (c.error) {
        // Stops here on a wrong count, because the next line reads the first element.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.error);
    } else {
        // The message is only evaluated when the expectation fails, so front is not called on an
        // empty list.
        EXPECT_TRUE(errors.empty()) << errors.front();
    }
}

// GoogleTest wants unique names made of letters, digits and underscores. The replacement can make
// two names equal, so the index goes in front; the first row begins with 0_one_off.
std::string caseName(const ::testing::TestParamInfo<activationCase>& info)
{
    std::string name;
    // The cast is needed because isalnum is undefined for negative char values.
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return std::to_string(info.index) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(rules, checkActivationTable, ::testing::ValuesIn(cases()), caseName);

} // namespace
