#include "programming/calendar/calendarMgr.h"

#include "base/logging/logger.h"
#include "base/threads/stackLock.h"
#include "base/util/fileHelpers.h"

calendarMgr* gCalendarMgr = nullptr;

bool calendarMgr::loadCalendarFile(const uniString::utf8& path) {
    stackLock guard(m_lock);
    if (!path.empty() && fileExists(path))
        gLogger->post(Wexo_logger::warningMessage("[CALENDARMGR] Calendar events are not supported by this build; " +
                                                  path + " is not read"));
    return true;
}

void calendarMgr::saveCalendarFile(const uniString::utf8&) { stackLock guard(m_lock); }

void calendarMgr::timeSlice() { stackLock guard(m_lock); }
