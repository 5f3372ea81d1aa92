#pragma once
// The operator's files named by options, as the station reads and writes them. Every read and write of
// one file goes through the same absolute path, so the calendar's record of what it read there (and so
// its refusal to overwrite an edited file) holds for every save.

#include "base/text/unicode/uniString.h"

// A relative path names the file from the working folder; handed on absolute, every message about it
// names the file that was tried.
uniString::utf8 fromWorkingFolder(const uniString::utf8& path);

// the calendar file as the option names it, absolute
uniString::utf8 calendarFilePath();

// saves the calendar manager's events to calendarFilePath() (nothing without a calendar manager)
void saveCalendarToItsFile();
