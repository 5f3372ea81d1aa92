/*
 * Puts a DJ account on air for the run of a calendar event. The archive text is reduced to 0, 1 or
 * 2 at construction, and a 2 is resolved through the environment at each start. Starting and
 * ending both call the DJ manager first and the base second, so the base's record of the run
 * follows what was done to the account.
 */
#include "programming/calendar/entries/calendarEntry_dj.h"

#include "base/util/numberText.h"
#include "programming/calendar/entries/calendarText.h"

calendarEntry_dj::calendarEntry_dj(calendarEnvironment& environment, uint32_t id, const std::string& startdate,
                                   const std::string& enddate, const std::string& starttime,
                                   const std::string& duration, const std::string& timeoffset,
                                   const std::string& repeat, const std::string& archive,
                                   const uniString::utf8& djName)
    : calendarEntry(environment, id, startdate, enddate, starttime, duration, timeoffset, repeat), m_djName(djName),
      m_archive(inheritableChoice(archive))
{
}

uniString::utf8 calendarEntry_dj::toXML(bool forFile) const
{
    const std::string line = std::string("<dj archive=\"") + inheritableChoiceText(m_archive) + "\">" +
                             uniString::xmlEscapeUtf8(m_djName).toStdString() + "</dj>";
    return eventElement("dj", line, forFile);
}

uniString::utf8 calendarEntry_dj::debugString() const
{
    return uniString::utf8(" m_djName=" + m_djName.toStdString() + " " + " m_archive=" + toString(m_archive) + " ") +
           calendarEntry::debugString();
}

bool calendarEntry_dj::activate(const std::tm& nowRecord, std::time_t now, std::time_t start)
{
    // The stored 2 is left as it is, so a change of the option reaches the next start and the
    // event is still saved as inherit.
    const bool record = m_archive == 2 ? environment().djCapture() : m_archive == 1;
    // A refusal returns before the base call, so this run is not recorded.
    if (!environment().enableDJ(m_djName, record))
        return false;
    return calendarEntry::activate(nowRecord, now, start);
}

void calendarEntry_dj::deactivate()
{
    environment().disableDJ(m_djName);
    calendarEntry::deactivate();
}
