/*
 * Carries out what calendar events ask for by forwarding to the station's globals. The clock and
 * the options are read anew on each call, relay changes go to gSourceRelay, and DJ and playlist
 * changes go to their managers. Either manager pointer may be null, so it is tested before use:
 * switching something on then fails with a logged error, while switching it off quietly does
 * nothing.
 */
#include "app/stationCalendarEnvironment.h"

#include "base/text/outside/outsideText.h"
#include "config/config.h"
#include "inputs/relay/sourceRelay.h"
#include "programming/calendar/calendarLog.h"
#include "programming/dj/djMgr.h"
#include "programming/playlists/playlistMgr.h"

std::time_t stationCalendarEnvironment::currentTime() { return std::time(nullptr); }

bool stationCalendarEnvironment::calendarDebug() { return gOptions.calendardebug(); }

bool stationCalendarEnvironment::djCapture() { return gOptions.djcapture(); }

int32_t stationCalendarEnvironment::shuffleOption() { return static_cast<int32_t>(gOptions.shuffle()); }

void stationCalendarEnvironment::addRelay(const uniString::utf8& url, int32_t priority)
{
    gSourceRelay.addRelay(url, priority);
}

void stationCalendarEnvironment::removeRelay(const uniString::utf8& url, int32_t priority)
{
    gSourceRelay.removeRelay(url, priority);
}

bool stationCalendarEnvironment::enableDJ(const uniString::utf8& djName, bool archive)
{
    if (gDjMgr == nullptr) {
        calendarLog().error("[CALENDARMGR] No DJ manager to enable DJ " + logEscape(djName.toStdString()));
        return false;
    }
    // The manager's answer is passed on unchanged, so a caller cannot tell its false from the one
    // above; the error line makes the difference.
    return gDjMgr->enableDJ(djName, archive);
}

void stationCalendarEnvironment::disableDJ(const uniString::utf8& djName)
{
    if (gDjMgr != nullptr)
        gDjMgr->disableDJ(djName);
}

bool stationCalendarEnvironment::activatePlaylist(int32_t calendarId, const uniString::utf8& name, bool loop,
                                                  int32_t priority, bool shuffle, int64_t duration, int64_t now)
{
    if (gPlaylistMgr == nullptr) {
        calendarLog().error("[CALENDARMGR] No playlist manager to activate playlist " +
                            logEscape(name.toStdString()));
        return false;
    }
    return gPlaylistMgr->activatePlaylist(calendarId, name, loop, priority, shuffle, duration, now);
}

void stationCalendarEnvironment::deactivateByCalendarID(int32_t calendarId)
{
    // No error here: without a manager there is nothing to deactivate.
    if (gPlaylistMgr != nullptr)
        gPlaylistMgr->deactivateByCalendarID(calendarId);
}
