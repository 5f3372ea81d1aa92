#pragma once
// The calendar of scheduled playlist, DJ and relay events. This build keeps no events yet: the
// manager loads nothing, saves nothing (an empty calendar must never replace the operator's file)
// and its time slice has nothing to start or end.

#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"

class calendarMgr {
public:
    calendarMgr() = default;
    calendarMgr(const calendarMgr&) = delete;
    calendarMgr& operator=(const calendarMgr&) = delete;

    // true when the file was read through; an existing file is left unread with one warning
    bool loadCalendarFile(const uniString::utf8& path);
    // writes nothing: there are no events to keep
    void saveCalendarFile(const uniString::utf8& path);
    // the main loop's periodic step
    void timeSlice();

private:
    mutable Wexo_namespace::mutex m_lock;
};

// the one calendar of a run; null while none exists
extern calendarMgr* gCalendarMgr;
