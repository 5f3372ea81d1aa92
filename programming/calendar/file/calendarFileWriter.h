#pragma once
// Writes the calendar file: the declaration, the eventlist root, every event in ascending id order,
// each as the file held it when it was read from there, with the elements kept in the layout in their
// places.

#include "base/text/unicode/uniString.h"
#include "programming/calendar/entries/calendarEntry.h"
#include "programming/calendar/file/calendarFileLayout.h"

// the whole file as it is written
uniString::utf8 calendarFileText(const calendarEntryMap& entries, const calendarFileLayout& layout);
uniString::utf8 calendarFileText(const calendarEntryMap& entries);

// Replaces the file safely (a temporary file beside it, renamed over it once complete; a new file
// gets mode 0600). Failures are logged, never thrown; false when the file was not replaced.
bool writeCalendarFile(const uniString::utf8& path, const calendarEntryMap& entries, const calendarFileLayout& layout);
bool writeCalendarFile(const uniString::utf8& path, const calendarEntryMap& entries);

// Moves a file that failed to load out of the way, to path + ".bad", before a save would replace it.
// false (and an error line) when the rename failed; the caller should then not save over it.
bool setAsideBadCalendarFile(const uniString::utf8& path);
