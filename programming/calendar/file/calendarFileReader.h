#pragma once
// Reads the calendar file into a sink, event by event in file order. Bad events, and those whose text
// the sink refuses, are skipped with a line naming them; a file that cannot be read or parsed ends the
// load. Element text keeps its blanks.

#include "base/text/unicode/uniString.h"
#include "programming/calendar/file/calendarFileLayout.h"
#include "programming/calendar/file/calendarFileSink.h"

enum class calendarFileLoad {
    loaded,  // read through
    failed,  // exists but could not be read through: the caller should keep it from being overwritten
    missing, // no such file: an empty calendar
};

// The events read before a failure stay with the sink. The layout gets every element of the event list
// as it was read, for the rewrite.
calendarFileLoad readCalendarFile(const uniString::utf8& path, calendarFileSink& sink, calendarFileLayout& layout);
calendarFileLoad readCalendarFile(const uniString::utf8& path, calendarFileSink& sink);
