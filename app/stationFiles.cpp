/*
 * Turns the calendar file option into an absolute path and saves the calendar there.
 */
#include "app/stationFiles.h"

#include "base/util/fileHelpers.h"
#include "config/config.h"
#include "programming/calendar/calendarMgr.h"

uniString::utf8 fromWorkingFolder(const uniString::utf8& path) {
    // An empty path stays empty instead of turning into the folder's own name.
    if (path.empty() || path.toStdString()[0] == '/') return path;
    return uniString::utf8(currentWorkingDirectory() + path.toStdString());
}

uniString::utf8 calendarFilePath() { return fromWorkingFolder(gOptions.calendarfile()); }

void saveCalendarToItsFile() {
    if (gCalendarMgr != nullptr) gCalendarMgr->saveCalendarFile(calendarFilePath());
}
