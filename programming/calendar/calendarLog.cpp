/*
 * Holds the calendar's one log channel, created on first use.
 */
#include "programming/calendar/calendarLog.h"

logChannel& calendarLog()
{
    static logChannel channel;
    return channel;
}
