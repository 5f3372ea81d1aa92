#pragma once
// What calendar events act on in the running station: the wall clock, the live options, the source
// relay, the DJ manager and the playlist manager of the current run.

#include "programming/calendar/entries/calendarEnvironment.h"

class stationCalendarEnvironment : public calendarEnvironment {
public:
    std::time_t currentTime() override;

    bool calendarDebug() override;
    bool djCapture() override;
    int32_t shuffleOption() override;

    void addRelay(const uniString::utf8& url, int32_t priority) override;
    void removeRelay(const uniString::utf8& url, int32_t priority) override;

    // false, with an error line, while the run has no DJ manager (resp. playlist manager)
    bool enableDJ(const uniString::utf8& djName, bool archive) override;
    void disableDJ(const uniString::utf8& djName) override;

    bool activatePlaylist(int32_t calendarId, const uniString::utf8& name, bool loop, int32_t priority, bool shuffle,
                          int64_t duration, int64_t now) override;
    void deactivateByCalendarID(int32_t calendarId) override;
};
