#pragma once
// What calendar events act on and read while they start and end: the clock, the options they follow,
// the source relay, the DJ manager and the playlist manager. The calendar manager hands one to every
// entry it makes and keeps it alive longer than its entries; tests hand in their own.

#include <cstdint>
#include <ctime>

#include "base/text/unicode/uniString.h"

class calendarEnvironment {
public:
    virtual ~calendarEnvironment() = default;

    // the current time in seconds
    virtual std::time_t currentTime() = 0;

    // options, read at every use
    virtual bool calendarDebug() = 0;
    virtual bool djCapture() = 0;
    virtual int32_t shuffleOption() = 0;

    // the source relay
    virtual void addRelay(const uniString::utf8& url, int32_t priority) = 0;
    virtual void removeRelay(const uniString::utf8& url, int32_t priority) = 0;

    // the DJ manager; enableDJ is false when there is no such account
    virtual bool enableDJ(const uniString::utf8& djName, bool archive) = 0;
    virtual void disableDJ(const uniString::utf8& djName) = 0;

    // the playlist manager; activatePlaylist is false when the playlist could not be queued
    virtual bool activatePlaylist(int32_t calendarId, const uniString::utf8& name, bool loop, int32_t priority,
                                  bool shuffle, int64_t duration, int64_t now) = 0;
    virtual void deactivateByCalendarID(int32_t calendarId) = 0;
};
