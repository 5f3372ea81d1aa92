/*
 * Decides when one calendar event starts, when it ends and when it can be dropped. Each check goes
 * through checkActivation to checkBody, which first ends a run that is over, then lets checkIdle
 * try the one-off, weekly or periodic rule, and last tests whether the entry is finished. The
 * rules share the active flag, the last run, the run count and the scheduled start, which activate
 * sets together. nextStart predicts the coming start from the same settings without changing any
 * state, so a change to a start rule has to be made there too.
 */
#include "programming/calendar/entries/calendarEntry.h"

#include <stdexcept>

#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "programming/calendar/calendarLog.h"
#include "programming/calendar/entries/calendarDates.h"
#include "programming/calendar/entries/calendarText.h"

// Indexed by tm_wday, Sunday first. A repeat value of 42 = 2 + 8 + 32 chooses Monday, Wednesday
// and Friday.
const int32_t weekdayBits[7] = {1, 2, 4, 8, 16, 32, 64};

namespace {

bool weekdayChosen(int32_t repeat, const std::tm& day)
{
    if (day.tm_wday < 0 || day.tm_wday > 6)
        return false;
    return (repeat & weekdayBits[day.tm_wday]) != 0;
}

std::tm withTimeOfDay(const std::tm& day, const std::tm& timeOfDay)
{
    std::tm result = day;
    result.tm_hour = timeOfDay.tm_hour;
    result.tm_min = timeOfDay.tm_min;
    result.tm_sec = timeOfDay.tm_sec;
    return result;
}

// The value goes in unescaped, so it must not contain quotes or markup; toXML passes only
// formatted numbers.
std::string attribute(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + value + "\"";
}

} // namespace

calendarEntry::calendarEntry(calendarEnvironment& environment, uint32_t id, const std::string& startdate,
                             const std::string& enddate, const std::string& starttime,
                             const std::string& duration, const std::string& timeoffset,
                             const std::string& repeat)
    : m_environment(environment), m_id(id)
{
    m_hasTimeOffset = parseTimeOfDay(m_timeOffset, timeoffset);
    // Has to come before the start time is read into the same record, because parseDate clears all
    // of it, even when it fails.
    m_hasStartDate = parseDate(m_startDate, startdate);
    m_hasEndDate = parseDate(m_endDate, enddate);
    // a bad or missing start time leaves 00:00:00
    parseTimeOfDay(m_startDate, starttime);
    std::tm length{};
    m_hasDuration = parseTimeOfDay(length, duration);
    m_duration = m_hasDuration ? secondsOfDay(length) : 0;
    m_repeat = leadingDecimal(repeat);
    if (isTimePeriodic()) {
        // the grid starts after the construction time, not at a point already past
        const std::time_t now = m_environment.currentTime();
        localtime_r(&now, &m_lastRun);
    }
}

void calendarEntry::debug(const char* text) const
{
    // The text follows the id directly, so callers begin it with a space.
    if (m_environment.calendarDebug())
        calendarLog().debug("[CALENDARMGR] id=" + toString(m_id) + text);
}

bool calendarEntry::activate(const std::tm& nowRecord, std::time_t, std::time_t start)
{
    // The planned time is kept, not the actual one, so a late start does not lengthen the run: due
    // at 10:00 for one hour and started at 10:20, it still ends after 11:00.
    m_scheduledStart = start;
    m_active = true;
    m_lastRun = nowRecord;
    ++m_runCount;
    return true;
}

void calendarEntry::deactivate() { m_active = false; }

bool calendarEntry::isDue(std::time_t due, std::time_t now) const
{
    // With a duration, a late start is possible only while the window is open, and a zero duration
    // leaves no window at all. Without one, any later moment will do.
    if (m_hasDuration)
        return due <= now && now < due + m_duration;
    return due <= now;
}

bool calendarEntry::checkActivation(const std::tm& nowRecord, std::time_t now)
{
    try {
        // The result tells whether to keep the entry. An exception counts as giving up on it, so a
        // failed time conversion returns false just as a failed one-off or weekly start does.
        return checkBody(nowRecord, now);
    } catch (const std::exception& e) {
        calendarLog().error(std::string("[CALENDARMGR] ") + logEscape(e.what()));
        return false;
    }
}

bool calendarEntry::checkBody(const std::tm& nowRecord, std::time_t now)
{
    if (m_active) {
        debug(" is active. running deactivation check");
        // A duration takes precedence over the end date: a two-hour run begun at 23:00 on the last
        // day goes on into the next. With neither, nothing in this check ends the run.
        if (m_hasDuration) {
            if (now > m_scheduledStart + m_duration) {
                debug(" Deactivating. duration exceeded");
                deactivate();
            }
        } else if (m_hasEndDate && dateAfter(nowRecord, m_endDate)) {
            debug(" Deactivating. end date exceeded");
            deactivate();
        }
        // An entry that has just ended falls through, so the same check can start it again or find
        // it finished.
        if (m_active)
            return true;
    }

    bool keep = checkIdle(nowRecord, now);

    // A run that has just begun must skip the removal tests below, or a one-off would be dropped
    // as concluded while it is running.
    if (m_active)
        return keep;
    debug(" is not active. Checking for removal");
    if (m_hasEndDate && dateAfter(nowRecord, m_endDate)) {
        keep = false;
        debug(" end date passed. removing");
    }
    if (m_repeat == 0 && m_runCount != 0) {
        keep = false;
        debug(" non-repating event concluded. removing");
    }
    return keep;
}

std::time_t calendarEntry::nextStart(std::time_t now) const
{
    if (m_active)
        return 0;
    std::tm today{};
    localtime_r(&now, &today);
    const auto at = [](std::tm day, int64_t secondOfDay) {
        day.tm_hour = static_cast<int>(secondOfDay / 3600);
        day.tm_min = static_cast<int>(secondOfDay / 60 % 60);
        day.tm_sec = static_cast<int>(secondOfDay % 60);
        day.tm_isdst = -1;
        return std::mktime(&day);
    };
    // A one-off that has run has no further start. With a start date, only a due time still ahead
    // counts, even if the window is open now.
    if (m_repeat == 0) {
        if (m_runCount != 0)
            return 0;
        const std::time_t due = at(m_hasStartDate ? m_startDate : today, secondsOfDay(m_startDate));
        if (due > now || m_hasStartDate)
            return due > now ? due : 0;
        // without a date the one-off runs in the next day's window once today's has passed
        std::tm tomorrow = today;
        // May go past the end of the month; mktime carries it over.
        ++tomorrow.tm_mday;
        return at(tomorrow, secondsOfDay(m_startDate));
    }
    const int64_t period = secondsOfDay(m_startDate);
    if (isTimePeriodic() && period < 1)
        return 0;
    // Looks at today and the 366 days after it; a repeating event whose first start lies further
    // ahead gives 0.
    for (int ahead = 0; ahead <= 366; ++ahead) {
        std::tm day = today;
        day.tm_mday += ahead;
        day.tm_hour = 12; // normalised at noon: a day of a daylight-saving change is still that day
        day.tm_isdst = -1;
        // mktime turns a day such as 35 July into 4 August and also fills in tm_wday, which
        // weekdayChosen reads below.
        if (std::mktime(&day) < 0)
            return 0;
        if (m_hasStartDate && dateAfter(m_startDate, day))
            continue;
        if (m_hasEndDate && dateAfter(day, m_endDate))
            return 0;
        if (isTimePeriodic()) {
            if (m_repeat != 128 && !weekdayChosen(m_repeat, day))
                continue;
            // Today keeps the daylight-saving flag of now, as checkPeriodic would use it; later
            // days carry the flag of their noon. Hour 24 becomes the following midnight, the end
            // of the day's grid.
            const std::time_t due = periodicStartOn(ahead == 0 ? today : day, now, period, at(day, 86400));
            if (due != 0)
                return due;
            continue;
        }
        if (!weekdayChosen(m_repeat, day) || (ahead == 0 && sameDate(m_lastRun, today)))
            continue;
        const std::time_t due = at(day, secondsOfDay(m_startDate));
        if (due > now)
            return due;
    }
    return 0;
}

bool calendarEntry::hasConcluded(const std::tm& nowRecord) const
{
    // The same two conditions as the removal tests in checkBody; keep them in step. They tell an
    // entry that has run its course from one given up after an error.
    return (m_hasEndDate && dateAfter(nowRecord, m_endDate)) || (m_repeat == 0 && m_runCount != 0);
}

bool calendarEntry::checkIdle(const std::tm& nowRecord, std::time_t now)
{
    // True here means only that this step has no objection; checkBody does the removing
    // afterwards. The same goes for a passed end date below.
    if (m_repeat == 0 && m_runCount != 0)
        return true;
    debug(" is not active. running activation check.");
    if (m_hasStartDate && dateAfter(m_startDate, nowRecord))
        return true;
    debug(" start date range is ok");
    if (m_hasEndDate && dateAfter(nowRecord, m_endDate))
        return true;
    debug(" end date range is ok");
    if (isTimePeriodic()) {
        // a failed start keeps the entry for the next grid point
        checkPeriodic(nowRecord, now);
        return true;
    }
    if (m_repeat != 0)
        return checkWeekly(nowRecord, now);
    return checkOneOff(nowRecord, now);
}

bool calendarEntry::checkOneOff(const std::tm& nowRecord, std::time_t now)
{
    debug(" is a non-repeating event");
    // The day must match exactly, so a window that crosses midnight cannot be entered after it: an
    // event due at 23:30 for two hours is not started at 00:10.
    if (m_hasStartDate && !sameDate(m_startDate, nowRecord))
        return true;
    debug(" start date is today");
    if (m_runCount != 0)
        return true;
    debug(" has not yet run");
    // without a start date: today at the start time, with now's daylight-saving flag
    std::tm dueRecord = m_hasStartDate ? m_startDate : withTimeOfDay(nowRecord, m_startDate);
    const std::time_t due = std::mktime(&dueRecord);
    if (due < 0)
        throw std::runtime_error("Fatal date/time conversion error");
    if (!isDue(due, now))
        return true;
    debug(" non-repeating event activating.");
    return activate(nowRecord, now, due);
}

bool calendarEntry::checkWeekly(const std::tm& nowRecord, std::time_t now)
{
    debug(" is a repeating event");
    if (!weekdayChosen(m_repeat, nowRecord))
        return true;
    debug(" repeating event day of week matches");
    // One start per day at most: an event that was ended early waits for its next chosen day.
    if (sameDate(m_lastRun, nowRecord))
        return true;
    debug(" repeating event not yet run today");
    std::tm dueRecord = withTimeOfDay(nowRecord, m_startDate);
    const std::time_t due = std::mktime(&dueRecord);
    if (due < 0)
        throw std::runtime_error("Fatal date/time conversion error. id=" + toString(m_id));
    if (!isDue(due, now))
        return true;
    debug(" repeating event activating.");
    return activate(nowRecord, now, due);
}

void calendarEntry::checkPeriodic(const std::tm& nowRecord, std::time_t now)
{
    debug(" is a time periodic event");
    // Exactly 128 has no weekday bit set, so it would fail the weekday test; it stands for every
    // day.
    if (m_repeat != 128 && !weekdayChosen(m_repeat, nowRecord))
        return;
    debug(" time periodic event day of week matches");
    // For a periodic event the start time is the interval, not a time of day: 00:30:00 means every
    // 1800 seconds, counted from the time offset.
    const int64_t period = secondsOfDay(m_startDate);
    if (period < 1)
        return;
    int64_t next = gridAnchor(nowRecord);
    if (next < 0)
        throw std::runtime_error("Fatal date/time conversion error (next). id=" + toString(m_id));
    // Copied because mktime rewrites its argument. With an anchor of 00:05, a period of 1800 and a
    // last run at 10:20, 36900 / 1800 + 1 = 21 steps lead to 10:35. A last run exactly on a point
    // moves on to the next one.
    std::tm lastRecord = m_lastRun;
    const int64_t last = std::mktime(&lastRecord);
    if (last < 0)
        throw std::runtime_error("Fatal date/time conversion error (last). id=" + toString(m_id));
    // the first grid point after the last run, in one step: a clock set back by years must not
    // make this walk the grid point by point
    if (next <= last)
        next += ((last - next) / period + 1) * period;
    // No window is tested, so a missed point is started late. However many were missed, one start
    // covers them, because activate moves the last run to now.
    if (next <= now) {
        debug(" time periodic event activating.");
        activate(nowRecord, now, static_cast<std::time_t>(next));
    }
}

std::time_t calendarEntry::periodicStartOn(std::tm day, std::time_t now, int64_t period, std::time_t dayEnd) const
{
    // The slice at a time t anchors the grid with t's daylight-saving flag, so a point is due when it
    // lies on the grid of its own flag. A point that falls in a clock change's gap has none; a few
    // tries settle every real zone.
    for (int tries = 0; tries < 4; ++tries) {
        const int64_t anchor = gridAnchor(day);
        if (anchor < 0)
            return 0;
        // Picks the first point strictly after now, or the anchor itself while that is still
        // ahead. The caller has ruled out a period below 1, which would break the division.
        const int64_t k = now >= anchor ? (now - anchor) / period + 1 : 0;
        const std::time_t due = static_cast<std::time_t>(anchor + k * period);
        // Points from midnight on belong to the next day, whose grid begins afresh at its own
        // anchor.
        if (due >= dayEnd)
            return 0;
        std::tm dueRecord{};
        localtime_r(&due, &dueRecord);
        if (dueRecord.tm_isdst == day.tm_isdst)
            return due;
        day.tm_isdst = dueRecord.tm_isdst;
    }
    return 0;
}

int64_t calendarEntry::gridAnchor(std::tm day) const
{
    // Without an offset the grid starts at midnight. The caller's daylight-saving flag is left as
    // it is, which periodicStartOn relies on when it tries the other flag.
    day.tm_hour = m_hasTimeOffset ? m_timeOffset.tm_hour : 0;
    day.tm_min = m_hasTimeOffset ? m_timeOffset.tm_min : 0;
    day.tm_sec = m_hasTimeOffset ? m_timeOffset.tm_sec : 0;
    return std::mktime(&day);
}

uniString::utf8 calendarEntry::toXML(bool forFile) const
{
    std::string text;
    // The active state and the id describe the running process, so the file form leaves them out.
    if (!forFile) {
        text += std::string("<active>") + (m_active ? "1" : "0") + "</active>\n";
        text += "<id>" + toString(m_id) + "</id>\n";
    }
    text += "<calendar ";
    text += attribute("starttime", formatTimeOfDay(m_startDate));
    if (m_hasStartDate)
        text += attribute("startdate", formatDate(m_startDate));
    if (m_hasEndDate)
        text += attribute("enddate", formatDate(m_endDate));
    if (m_hasDuration)
        text += attribute("duration", formatDuration(m_duration));
    if (m_hasTimeOffset)
        text += attribute("timeoffset", formatTimeOfDay(m_timeOffset));
    if (m_repeat != 0)
        text += attribute("repeat", toString(m_repeat));
    text += " />\n";
    return uniString::utf8(text);
}

uniString::utf8 calendarEntry::eventElement(const char* type, const std::string& kindLine, bool forFile) const
{
    // The qualified call takes this class's form even where a derived class has its own toXML. The
    // kind line is inserted as given, so it must already be finished XML.
    return uniString::utf8(std::string("<event type=\"") + type + "\">\n" + kindLine + "\n" +
                           calendarEntry::toXML(forFile).toStdString() + "</event>\n");
}

uniString::utf8 calendarEntry::debugString() const
{
    const auto flag = [](bool on) { return on ? "1" : "0"; };
    return uniString::utf8(" m_id=" + toString(m_id) + " m_startDate=" + formatTmFields(m_startDate) +
                           " m_endDate=" + formatTmFields(m_endDate) + " m_duration=" + toString(static_cast<long long>(m_duration)) +
                           " m_timeOffset=" + formatTmFields(m_timeOffset) + " m_hasStartDate=" + flag(m_hasStartDate) +
                           " m_hasEndDate=" + flag(m_hasEndDate) + " m_hasDuration=" + flag(m_hasDuration) +
                           " m_hasTimeOffset=" + flag(m_hasTimeOffset) + " m_repeat=" + toString(m_repeat));
}
