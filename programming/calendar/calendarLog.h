#pragma once
// Log lines of the calendar (manager, calendar file, entries, the station's calendar actions).

#include "base/logging/logChannel.h"

logChannel& calendarLog();
