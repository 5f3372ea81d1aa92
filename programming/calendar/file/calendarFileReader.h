#pragma once
// Reads the calendar file into a sink, event by event in file order. Bad events are skipped with an
// error line; a file that cannot be read or parsed, or an add that throws, ends the load.

#include "base/text/unicode/uniString.h"
#include "programming/calendar/file/calendarFileSink.h"

enum class calendarFileLoad {
    loaded,  // read through
    failed,  // exists but could not be read through: the caller should keep it from being overwritten
    missing, // no such file: an empty calendar
};

// the events read before a failure stay with the sink
calendarFileLoad readCalendarFile(const uniString::utf8& path, calendarFileSink& sink);
