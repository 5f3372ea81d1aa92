/*
 * Holds the scheduled playlist, DJ and relay events in a map by id, lets timeSlice start and drop
 * them, and loads and saves them as a calendar file. Events from callers and from the file pass
 * through the same add bodies and end in store, which gives out the id. The entry points take
 * m_lock, while the bodies and helpers behind them expect it to be held. Requests to end an event
 * can be queued in m_deferred for the next time slice. m_fileLayout tracks what a save must keep
 * or leave out, and m_protectedFile with m_changedSinceLoad guards a file that failed to load.
 */
#include "programming/calendar/calendarMgr.h"

#include <stdexcept>
#include <utility>

#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "base/util/fileHelpers.h"
#include "base/util/numberText.h"
#include "base/util/stopFlag.h"
#include "programming/calendar/calendarLog.h"
#include "programming/calendar/entries/calendarDates.h"
#include "programming/calendar/entries/calendarEntry_dj.h"
#include "programming/calendar/entries/calendarEntry_playlist.h"
#include "programming/calendar/entries/calendarEntry_relay.h"
#include "programming/calendar/entries/calendarText.h"
#include "programming/calendar/file/calendarFileReader.h"
#include "programming/calendar/file/calendarFileSink.h"
#include "programming/calendar/file/calendarFileWriter.h"

// Null at start; the constructor does not set it, so creating a manager does not publish it.
calendarMgr* gCalendarMgr = nullptr;

namespace {

std::string escaped(const uniString::utf8& text) { return logEscape(text.toStdString()); }

// Replaces empty text only; anything else, even if malformed, goes on unchanged to the entry.
void fillDefault(std::string& text, const char* fallback)
{
    if (text.empty())
        text = fallback;
}

std::string idText(uint32_t id) { return toString(static_cast<unsigned long>(id)); }

} // namespace

// The file's events go to the unlocked add bodies: the manager holds its lock through the load.
class calendarMgr::fileLoader : public calendarFileSink {
public:
    explicit fileLoader(calendarMgr& manager) : m_manager(manager) {}

    uint32_t addPlaylistEvent(const std::string& startdate, const std::string& enddate, const std::string& starttime,
                              const std::string& duration, const std::string& timeoffset, const std::string& repeat,
                              const std::string& loopatend, const std::string& shuffle, const std::string& priority,
                              const uniString::utf8& playlist) override
    {
        // Bypasses addPlaylistEvent, which would take the lock and mark the calendar as changed.
        // Events from the file still meet the same defaults and text checks as those of callers.
        return m_manager.addPlaylistEventBody(startdate, enddate, starttime, duration, timeoffset, repeat, loopatend,
                                              shuffle, priority, playlist);
    }
    uint32_t addDJEvent(const std::string& startdate, const std::string& enddate, const std::string& starttime,
                        const std::string& duration, const std::string& timeoffset, const std::string& repeat,
                        const std::string& archive, const uniString::utf8& djName) override
    {
        return m_manager.addDJEventBody(startdate, enddate, starttime, duration, timeoffset, repeat, archive, djName);
    }
    uint32_t addRelayEvent(const std::string& startdate, const std::string& enddate, const std::string& starttime,
                           const std::string& duration, const std::string& timeoffset, const std::string& repeat,
                           const std::string& url, const std::string& priority) override
    {
        return m_manager.addRelayEventBody(startdate, enddate, starttime, duration, timeoffset, repeat,
                                           uniString::utf8(url), priority);
    }

private:
    calendarMgr& m_manager;
};

calendarMgr::calendarMgr(calendarEnvironment& environment) : m_environment(environment) {}

calendarMgr::~calendarMgr() { clearEntries(); }

// ---- adding ----

uint32_t calendarMgr::addPlaylistEvent(const std::string& startdate, const std::string& enddate,
                                       const std::string& starttime, const std::string& duration,
                                       const std::string& timeoffset, const std::string& repeat,
                                       const std::string& loopatend, const std::string& shuffle,
                                       const std::string& priority, const uniString::utf8& playlist)
{
    stackLock guard(m_lock);
    const uint32_t id = addPlaylistEventBody(startdate, enddate, starttime, duration, timeoffset, repeat, loopatend,
                                             shuffle, priority, playlist);
    // Reached only when the body did not throw, so a refused event does not count as a change.
    // saveAllowed relies on this mark.
    m_changedSinceLoad = true;
    return id;
}

uint32_t calendarMgr::addDJEvent(const std::string& startdate, const std::string& enddate,
                                 const std::string& starttime, const std::string& duration,
                                 const std::string& timeoffset, const std::string& repeat, const std::string& archive,
                                 const uniString::utf8& djName)
{
    stackLock guard(m_lock);
    const uint32_t id = addDJEventBody(startdate, enddate, starttime, duration, timeoffset, repeat, archive, djName);
    m_changedSinceLoad = true;
    return id;
}

uint32_t calendarMgr::addRelayEvent(const std::string& startdate, const std::string& enddate,
                                    const std::string& starttime, const std::string& duration,
                                    const std::string& timeoffset, const std::string& repeat, const std::string& url,
                                    const std::string& priority)
{
    stackLock guard(m_lock);
    const uint32_t id = addRelayEventBody(startdate, enddate, starttime, duration, timeoffset, repeat,
                                          uniString::utf8(url), priority);
    m_changedSinceLoad = true;
    return id;
}

uint32_t calendarMgr::addPlaylistEventBody(std::string startdate, std::string enddate, std::string starttime,
                                           std::string duration, std::string timeoffset, std::string repeat,
                                           std::string loopatend, std::string shuffle, std::string priority,
                                           const uniString::utf8& playlist)
{
    // The strings are taken by value so that they can be filled in place. Dates, times, duration
    // and offset get no default and reach the entry as they came.
    fillDefault(repeat, "0");
    fillDefault(loopatend, "0");
    fillDefault(shuffle, "inherit");
    fillDefault(priority, "1");
    // text that a save would write raw would make the next load fail and lose the whole calendar
    requireCalendarText(playlist, "Playlist name");
    // The entry is built with the id that store is about to take; the two match only because
    // m_nextId cannot move in between while the lock is held.
    return store(std::make_unique<calendarEntry_playlist>(m_environment, m_nextId, startdate, enddate, starttime,
                                                          duration, timeoffset, repeat, loopatend, shuffle, priority,
                                                          playlist),
                 "playlist");
}

uint32_t calendarMgr::addDJEventBody(std::string startdate, std::string enddate, std::string starttime,
                                     std::string duration, std::string timeoffset, std::string repeat,
                                     std::string archive, const uniString::utf8& djName)
{
    fillDefault(repeat, "0");
    fillDefault(archive, "inherit");
    // Checked before the entry is built, so a refused name throws with no id used and nothing
    // stored.
    requireCalendarText(djName, "DJ name");
    return store(std::make_unique<calendarEntry_dj>(m_environment, m_nextId, startdate, enddate, starttime, duration,
                                                    timeoffset, repeat, archive, djName),
                 "DJ");
}

uint32_t calendarMgr::addRelayEventBody(std::string startdate, std::string enddate, std::string starttime,
                                        std::string duration, std::string timeoffset, std::string repeat,
                                        const uniString::utf8& url, std::string priority)
{
    fillDefault(repeat, "0");
    fillDefault(priority, "1");
    requireCalendarText(url, "Relay url");
    // the relay puts host and path into its request as they are: DEL is refused there too
    if (url.toStdString().find('\x7F') != std::string::npos)
        throw std::runtime_error("Relay url must be UTF-8 text without control characters");
    // Unlike the playlist entry, which gets the priority as text, the relay entry gets it already
    // converted by leadingDecimal.
    return store(std::make_unique<calendarEntry_relay>(m_environment, m_nextId, startdate, enddate, starttime,
                                                       duration, timeoffset, repeat, url, leadingDecimal(priority)),
                 "relay");
}

uint32_t calendarMgr::store(std::unique_ptr<calendarEntry> entry, const char* kind)
{
    // the id is taken only once the entry exists: a refused add takes none
    const uint32_t id = m_nextId++;
    // Taken before the move: the map then owns the entry, but the object stays where it is and the
    // reference remains valid for the log line.
    calendarEntry& stored = *entry;
    m_entries[id] = std::move(entry);
    calendarLog().info(std::string("[CALENDARMGR] Adding ") + kind + " event " + escaped(stored.debugString()));
    return id;
}

// ---- removing and ending ----

calendarEntry& calendarMgr::entryFor(int32_t id)
{
    // Must come before the cast below, which would turn -1 into 4294967295.
    if (id < 1)
        throw std::runtime_error("id value is out of range");
    const auto found = m_entries.find(static_cast<uint32_t>(id));
    if (found == m_entries.end())
        throw std::runtime_error("id not found");
    return *found->second;
}

void calendarMgr::removeEventBody(int32_t id)
{
    calendarEntry& entry = entryFor(id);
    // Ended first, whether or not it is running: if this throws, the entry stays in the calendar
    // and in the file layout.
    entry.deactivate();
    calendarLog().info("[CALENDARMGR] Removing event " + escaped(entry.debugString()));
    // Destroys the entry, so the log line above has to come first.
    m_entries.erase(static_cast<uint32_t>(id));
    // Makes the layout drop the event as well, since it was removed on purpose; dropEntry treats
    // events it could not use differently.
    m_fileLayout.forget(static_cast<uint32_t>(id));
}

void calendarMgr::removeEvent(int32_t id)
{
    stackLock guard(m_lock);
    removeEventBody(id);
    m_changedSinceLoad = true;
}

void calendarMgr::removeDJEvents(const uniString::utf8& djName)
{
    stackLock guard(m_lock);
    // Collected first, because erasing inside the loop would invalidate its iterator.
    std::vector<uint32_t> ids;
    for (const auto& entry : m_entries) {
        const auto* dj = dynamic_cast<const calendarEntry_dj*>(entry.second.get());
        if (dj != nullptr && dj->djName() == djName)
            ids.push_back(entry.first);
    }
    for (const uint32_t id : ids) {
        // Caught for each event, so one that fails to end does not keep the DJ's other events from
        // being removed. removeEvent lets the same exception reach its caller.
        try {
            removeEventBody(static_cast<int32_t>(id));
            m_changedSinceLoad = true;
        } catch (const std::exception& failure) {
            calendarLog().error("[CALENDARMGR] " + logEscape(failure.what()));
        }
    }
}

std::time_t calendarMgr::nextDJEventStart(const uniString::utf8& djName, std::time_t now) const
{
    stackLock guard(m_lock);
    // 0 stands for no start found. Results of 0 or less are skipped: starts of 0, 500 and 300
    // leave 500 first and then 300.
    std::time_t earliest = 0;
    for (const auto& entry : m_entries) {
        const auto* dj = dynamic_cast<const calendarEntry_dj*>(entry.second.get());
        if (dj == nullptr || dj->djName() != djName)
            continue;
        const std::time_t next = dj->nextStart(now);
        if (next > 0 && (earliest == 0 || next < earliest))
            earliest = next;
    }
    return earliest;
}

void calendarMgr::abortEvent(int32_t id)
{
    stackLock guard(m_lock);
    // Ends the event but leaves it in the calendar, so the calendar does not count as changed. An
    // unknown id throws, where deactivateByID only logs it.
    entryFor(id).deactivate();
}

void calendarMgr::abortAllEvents()
{
    stackLock guard(m_lock);
    // Idle entries are passed over, and the ended ones stay in the calendar.
    for (const auto& entry : m_entries)
        if (entry.second->isActive())
            entry.second->deactivate();
}

uniString::utf8 calendarMgr::listEvents() const
{
    stackLock guard(m_lock);
    uniString::utf8 list;
    for (const auto& entry : m_entries)
        list += entry.second->toXML(false);
    return list;
}

// Only queues the id; the entry is ended by the next timeSlice. Ids below 1 are ignored without a
// log line, and an id queued twice is ended twice.
void calendarMgr::deactivateByID(int32_t id)
{
    if (id < 1)
        return;
    stackLock guard(m_lock);
    if (m_entries.count(static_cast<uint32_t>(id)) != 0)
        m_deferred.push_back(static_cast<uint32_t>(id));
    else
        calendarLog().error("[CALENDARMGR] deactivateByID id " + toString(id) + " not found");
}

// Takes no lock itself; loadCalendarFile calls it with the lock held. Ids still waiting in
// m_deferred are left there, which cannot hit a new entry because ids are not given out again; the
// next time slice logs them as not found.
void calendarMgr::clearEntries()
{
    // the entries are deleted without being ended
    m_entries.clear();
}

// ---- the time slice ----

void calendarMgr::timeSlice()
{
    stackLock guard(m_lock);
    // An exception ends only this pass, not the caller: what was left undone in it waits for the
    // next call.
    try {
        timeSliceBody();
    } catch (const std::exception& failure) {
        calendarLog().error("[CALENDARMGR] timeSlice " + logEscape(failure.what()));
    } catch (...) {
        calendarLog().error("[CALENDARMGR] timeSlice Unknown exception");
    }
}

void calendarMgr::timeSliceBody()
{
    const bool debugOn = m_environment.calendarDebug();
    if (debugOn)
        calendarLog().debug("[CALENDARMGR] timeSlice");

    // Read once, so that all entries of a pass are judged by the same moment, both as a time value
    // and as local calendar fields.
    const std::time_t now = m_environment.currentTime();
    std::tm nowRecord{};
    localtime_r(&now, &nowRecord);

    // taken out first: a deactivation that throws must not be repeated by every later pass
    std::vector<uint32_t> deferred;
    deferred.swap(m_deferred);
    for (const uint32_t id : deferred) {
        const auto found = m_entries.find(id);
        // The entry was there when the id was queued but may have been removed since.
        if (found == m_entries.end()) {
            calendarLog().error("[CALENDARMGR] timeSlice id " + idText(id) + " not found");
            continue;
        }
        if (debugOn)
            calendarLog().debug("[CALENDARMGR] id=" + idText(id) +
                                " Deactivating. deferred deactivate from playlistmgr.");
        found->second->deactivate();
    }

    // Entries to drop are gathered first, as erasing during the loop would invalidate its
    // iterator. When a stop ends the loop early, none of those gathered is dropped and they stay
    // in the map.
    std::vector<uint32_t> dropped;
    for (const auto& entry : m_entries) {
        // thousands of entries may start in one pass: a stop must not wait for all of them
        if (stopRequested())
            return;
        // A false result means the entry has no further place in the calendar, either because it
        // has concluded or because the station could not use it.
        if (!entry.second->checkActivation(nowRecord, now))
            dropped.push_back(entry.first);
    }
    for (const uint32_t id : dropped)
        dropEntry(id, nowRecord);
}

void calendarMgr::dropEntry(uint32_t id, const std::tm& nowRecord)
{
    // The ids were collected from this map under the same lock, so a missing one means the
    // manager's own state is inconsistent.
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        throw std::runtime_error("Internal error. Could not find entry " + idText(id) + " in calendar list");
    calendarEntry& entry = *found->second;
    if (entry.isActive()) {
        // only a check that failed halfway drops a running entry: no DJ may stay enabled, no relay queued
        calendarLog().error("[CALENDARMGR] id=" + idText(id) +
                            " failed while running. Deactivating before removal");
        try {
            // A failure here is logged and goes no further, so the entry is removed all the same
            // and is not checked again by the next pass.
            entry.deactivate();
        } catch (const std::exception& failure) {
            calendarLog().error("[CALENDARMGR] id=" + idText(id) + " Deactivation failed: " +
                                logEscape(failure.what()));
        } catch (...) {
            calendarLog().error("[CALENDARMGR] id=" + idText(id) +
                                " Deactivation failed: Unknown exception");
        }
    }
    calendarLog().info("[CALENDARMGR] Removing event " + escaped(entry.debugString()));
    // an event the station could not use (a DJ or playlist it does not know) stays in the file
    if (entry.hasConcluded(nowRecord))
        m_fileLayout.forget(id);
    else
        m_fileLayout.keep(id, entry.toXML(true).toStdString());
    // Comes last, since the log line and the layout text are both made from the entry this
    // destroys.
    m_entries.erase(found);
}

// ---- the calendar file ----

bool calendarMgr::loadCalendarFile(const uniString::utf8& path)
{
    stackLock guard(m_lock);
    // Done before reading, so a failed load does not bring the former events back: the calendar
    // then holds at most what was read before the failure.
    clearEntries();
    fileLoader loader(*this);
    const calendarFileLoad result = readCalendarFile(path, loader, m_fileLayout);
    // Only a failed read protects the path; any other result also lifts a protection left by an
    // earlier load.
    m_protectedFile = result == calendarFileLoad::failed ? path : uniString::utf8();
    // Loaded events are not edits. From here on only adds and removals by callers set the mark.
    m_changedSinceLoad = false;
    return result == calendarFileLoad::loaded;
}

void calendarMgr::saveCalendarFile(const uniString::utf8& path)
{
    stackLock guard(m_lock);
    // an edit made while the station runs comes first: such a file is never overwritten
    const bool changed = m_fileLayout.sourceChanged(path.toStdString());
    // When the file was changed outside, saveAllowed is not asked at all, so it neither sets the
    // file aside nor lifts the protection. The writer is told through the last argument.
    if (changed || saveAllowed(path))
        writeBackCalendarFile(path, m_entries, m_fileLayout, changed);
}

// Decides whether a save may replace the file. After a failed load of one path, saving there is
// refused until an event is added or removed; the next save then sets the unreadable file aside
// and goes ahead. Saving to a different path is allowed throughout.
bool calendarMgr::saveAllowed(const uniString::utf8& path)
{
    if (m_protectedFile.empty() || m_protectedFile != path)
        return true;
    // what the calendar holds is at most part of that file: writing it would lose the rest
    if (!m_changedSinceLoad) {
        calendarLog().warning("[CALENDARMGR] Calendar file " + escaped(path) +
                              " could not be loaded and the calendar is unchanged since; the file is not "
                              "overwritten");
        return false;
    }
    // If the file cannot be set aside, the save is refused and the protection stays, so the next
    // save tries again. A file that no longer exists needs no such step.
    if (fileExists(path) && !setAsideBadCalendarFile(path))
        return false;
    // Lifted only now that the old content is out of the way; later saves to this path pass the
    // first test.
    m_protectedFile.clear();
    return true;
}
