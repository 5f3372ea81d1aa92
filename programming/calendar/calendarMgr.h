#pragma once
// The calendar of the process: the scheduled playlist, DJ and relay events under ids that are never
// given twice, and the time slice that the main loop runs after every wake-up to end, start and drop
// events against the local time. Only the time slice starts events; adding and loading never do.
//
// Every public operation holds m_lock for its whole run. The entries take the playlist manager's, the
// DJ manager's and the relay's locks while they start and end, always after this one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"
#include "programming/calendar/entries/calendarEntry.h"
#include "programming/calendar/entries/calendarEnvironment.h"
#include "programming/calendar/file/calendarFileLayout.h"

class calendarMgr {
public:
    // events act on the given environment (the run gives the station's), which must outlive the manager
    explicit calendarMgr(calendarEnvironment& environment);
    // deletes every event without ending it
    ~calendarMgr();
    calendarMgr(const calendarMgr&) = delete;
    calendarMgr& operator=(const calendarMgr&) = delete;

    // ---- the admin interface; failures throw std::runtime_error and change nothing ----
    // the new id; empty texts take their defaults, the name or url must be UTF-8 without control characters
    uint32_t addPlaylistEvent(const std::string& startdate, const std::string& enddate, const std::string& starttime,
                              const std::string& duration, const std::string& timeoffset, const std::string& repeat,
                              const std::string& loopatend, const std::string& shuffle, const std::string& priority,
                              const uniString::utf8& playlist);
    // a DJ's priority is the account's (djpriority_N), not the event's
    uint32_t addDJEvent(const std::string& startdate, const std::string& enddate, const std::string& starttime,
                        const std::string& duration, const std::string& timeoffset, const std::string& repeat,
                        const std::string& archive, const uniString::utf8& djName);
    uint32_t addRelayEvent(const std::string& startdate, const std::string& enddate, const std::string& starttime,
                           const std::string& duration, const std::string& timeoffset, const std::string& repeat,
                           const std::string& url, const std::string& priority);
    // ends and deletes one event
    void removeEvent(int32_t id);
    // ends and deletes every DJ event of that DJ; one failing removal is logged and the next goes on
    void removeDJEvents(const uniString::utf8& djName);
    // the earliest coming start of a DJ event of that DJ, 0 when none is coming (for a refused DJ's log line)
    std::time_t nextDJEventStart(const uniString::utf8& djName, std::time_t now) const;
    // ends one event and keeps it
    void abortEvent(int32_t id);
    void abortAllEvents();
    // the list form of every event in id order, concatenated
    uniString::utf8 listEvents() const;

    // The playlist manager's report that a calendar playlist has finished: queued for the next time
    // slice, which ends the event before its checks. Ids below 1 are ignored; calls out to nothing.
    void deactivateByID(int32_t id);

    // the main loop's periodic step
    void timeSlice();

    // ---- the calendar file ----
    // Replaces the events by those of the file; true when it was read through. A file that exists
    // but could not be read through is kept from being overwritten (see saveCalendarFile).
    bool loadCalendarFile(const uniString::utf8& path);
    // Writes every event, those read from the file as they were read, and keeps in their places the
    // elements of the file that the station could not use (only a removal takes an event out).
    // Failures are logged, never thrown. Over a file that failed to load, the
    // save is skipped while no event has been added or removed through the admin interface since;
    // once there has, the file is first moved aside to path + ".bad" (once). A file that someone
    // changed since the station last read or wrote it is never overwritten: the calendar goes
    // beside it as path + ".new".
    void saveCalendarFile(const uniString::utf8& path);

private:
    class fileLoader;

    // ---- unlocked bodies (the file loader calls the adds with m_lock held) ----
    uint32_t addPlaylistEventBody(std::string startdate, std::string enddate, std::string starttime,
                                  std::string duration, std::string timeoffset, std::string repeat,
                                  std::string loopatend, std::string shuffle, std::string priority,
                                  const uniString::utf8& playlist);
    uint32_t addDJEventBody(std::string startdate, std::string enddate, std::string starttime, std::string duration,
                            std::string timeoffset, std::string repeat, std::string archive,
                            const uniString::utf8& djName);
    uint32_t addRelayEventBody(std::string startdate, std::string enddate, std::string starttime,
                               std::string duration, std::string timeoffset, std::string repeat,
                               const uniString::utf8& url, std::string priority);
    uint32_t store(std::unique_ptr<calendarEntry> entry, const char* kind);
    void removeEventBody(int32_t id);
    calendarEntry& entryFor(int32_t id);
    // drops an entry that its check gave up on; one still running is ended first; one that has not
    // run its course stays in the file
    void dropEntry(uint32_t id, const std::tm& nowRecord);
    void clearEntries();
    void timeSliceBody();
    bool saveAllowed(const uniString::utf8& path);

    mutable Wexo_namespace::mutex m_lock;
    // owned only when the manager made it; declared before the entries, which use it, so it outlives them
    calendarEnvironment& m_environment;
    calendarEntryMap m_entries;
    uint32_t m_nextId = 1;
    // ids the playlist manager reported finished, in reporting order; one may stand twice
    std::vector<uint32_t> m_deferred;
    // the elements of the loaded file, in file order, for the save
    calendarFileLayout m_fileLayout;

    // the file that exists but failed to load, empty when there is none to protect
    uniString::utf8 m_protectedFile;
    // an event was added or removed through the admin interface since the load
    bool m_changedSinceLoad = false;
};

// the one calendar of a run; null while none exists
extern calendarMgr* gCalendarMgr;
