#pragma once
// One scheduled event of the calendar and its repeat rule. The base is a complete event of its own
// (its activation only records the run); the playlist, DJ and relay kinds add what they start and end.
//
// Repeat rule: 0 one-off; 1..127 weekly on the days of weekdayBits; bit 7 of the lowest byte set:
// time-periodic every (start time as seconds of the day) on a grid from midnight or the time offset,
// limited to the weekday bits unless the value is exactly 128. All times are local.

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "base/text/unicode/uniString.h"
#include "programming/calendar/entries/calendarEnvironment.h"

class calendarEntry {
public:
    // the environment must outlive the entry
    calendarEntry(calendarEnvironment& environment, uint32_t id, const std::string& startdate,
                  const std::string& enddate, const std::string& starttime, const std::string& duration,
                  const std::string& timeoffset, const std::string& repeat);
    // releases the texts; never ends the event
    virtual ~calendarEntry() = default;
    calendarEntry(const calendarEntry&) = delete;
    calendarEntry& operator=(const calendarEntry&) = delete;

    // forFile: the element as the calendar file holds it; otherwise with the active flag and the id
    virtual uniString::utf8 toXML(bool forFile) const;
    virtual uniString::utf8 debugString() const;
    // true when the event was started
    virtual bool activate(const std::tm& nowRecord, std::time_t now, std::time_t start);
    // ends the event; on an idle entry it repeats the kind's ending call
    virtual void deactivate();

    bool isActive() const { return m_active; }
    // One time slice: ends, starts as due; false when the manager must drop the entry. Every
    // standard exception is contained here: it is logged and the entry is to be dropped (it may
    // then still be active).
    bool checkActivation(const std::tm& nowRecord, std::time_t now);
    // its end date has passed, or it is a one-off event that has run: nothing is left for it to do
    bool hasConcluded(const std::tm& nowRecord) const;
    // When the next run after now begins by the repeat rule (a year ahead at most); 0 when none will, or
    // while the event runs. For log lines: the time slice alone decides what runs.
    std::time_t nextStart(std::time_t now) const;

    uint32_t id() const { return m_id; }
    int32_t runCount() const { return m_runCount; }
    std::time_t scheduledStart() const { return m_scheduledStart; }
    // seconds; 0 when none was given
    int64_t duration() const { return m_duration; }
    const std::tm& lastRun() const { return m_lastRun; }

protected:
    calendarEnvironment& environment() const { return m_environment; }
    // the start tag, the kind's line, the calendar part and the end tag
    uniString::utf8 eventElement(const char* type, const std::string& kindLine, bool forFile) const;
    void debug(const char* text) const;

private:
    bool checkBody(const std::tm& nowRecord, std::time_t now);
    bool checkIdle(const std::tm& nowRecord, std::time_t now);
    bool checkOneOff(const std::tm& nowRecord, std::time_t now);
    bool checkWeekly(const std::tm& nowRecord, std::time_t now);
    void checkPeriodic(const std::tm& nowRecord, std::time_t now);
    // a periodic event's first grid point on the day of the record (its daylight-saving flag kept);
    // negative when the time cannot be made
    int64_t gridAnchor(std::tm day) const;
    // the first point of the grid after now on the day of the record, as the time slice would start it
    // then; 0 when there is none before dayEnd
    std::time_t periodicStartOn(std::tm day, std::time_t now, int64_t period, std::time_t dayEnd) const;
    bool isDue(std::time_t due, std::time_t now) const;
    bool isTimePeriodic() const { return (m_repeat & 0x80) != 0; }

    calendarEnvironment& m_environment;

    std::tm m_startDate{};
    std::tm m_endDate{};
    int64_t m_duration = 0;
    std::tm m_timeOffset{};
    bool m_hasStartDate = false;
    bool m_hasEndDate = false;
    bool m_hasDuration = false;
    bool m_hasTimeOffset = false;
    int32_t m_repeat = 0;
    uint32_t m_id = 0;
    int32_t m_runCount = 0;
    std::tm m_lastRun{};
    std::time_t m_scheduledStart = 0;
    bool m_active = false;
};

// the calendar's events by id; every walk goes in ascending id order
using calendarEntryMap = std::map<uint32_t, std::unique_ptr<calendarEntry>>;

// Sunday 1, Monday 2, ... Saturday 64, indexed by the weekday number
extern const int32_t weekdayBits[7];
