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

// Replaces the file safely (a temporary file beside it, renamed over it once complete; it keeps the
// file's exact mode, owner and group, and a new file gets mode 0600). Failures are logged, never
// thrown; false when the file was not replaced. written, when given, gets the file as it was written.
bool writeCalendarFile(const uniString::utf8& path, const calendarEntryMap& entries, const calendarFileLayout& layout,
                       fileFingerprint* written = nullptr);
bool writeCalendarFile(const uniString::utf8& path, const calendarEntryMap& entries);

// The write-back: the file is replaced only while it is still what the layout last read or wrote
// there (changed: the layout's sourceChanged(path), asked once by the caller), and the layout then
// remembers what was written. A file someone changed since is kept: the station's calendar goes beside
// it as path + ".new", with one warning naming both and the option. true when the file or its ".new"
// was written.
bool writeBackCalendarFile(const uniString::utf8& path, const calendarEntryMap& entries, calendarFileLayout& layout,
                           bool changed);

// Moves a file that failed to load out of the way, to path + ".bad", before a save would replace it.
// false (and an error line) when the rename failed; the caller should then not save over it.
bool setAsideBadCalendarFile(const uniString::utf8& path);
