#include <string>

#include <gtest/gtest.h>

#include "programming/calendar/calendarMgr.h"
#include "tests/base/logging/tempFolder.h"

// The operator's calendar must survive a life of a build that keeps no events: saving at shutdown
// neither replaces an existing file nor creates a missing one.
TEST(CalendarMgr, NeverReplacesOrCreatesTheCalendarFile) {
    tempFolder folder;
    const std::string existing = folder.file("calendar.xml");
    const std::string operatorsCalendar =
        "<?xml version=\"1.0\"?>\n<eventlist>\n<event type=\"playlist\"><playlist>morning</playlist></event>\n"
        "</eventlist>\n";
    writeWholeFile(existing, operatorsCalendar);
    const std::string missing = folder.file("other.xml");

    calendarMgr calendar;
    EXPECT_TRUE(calendar.loadCalendarFile(existing));
    calendar.timeSlice();
    calendar.saveCalendarFile(existing);
    calendar.saveCalendarFile(missing);
    EXPECT_TRUE(calendar.loadCalendarFile(missing));

    EXPECT_EQ(readWholeFile(existing), operatorsCalendar);
    EXPECT_FALSE(std::filesystem::exists(missing));
}
