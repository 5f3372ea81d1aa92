/*
 * Holds a request for another server's stream at the source relay while a calendar event runs. The
 * url and the priority are set at construction and have no setter, so the request is removed with
 * the same pair it was added with. Both calls go to the relay before the base is told.
 */
#include "programming/calendar/entries/calendarEntry_relay.h"

#include "base/util/numberText.h"

calendarEntry_relay::calendarEntry_relay(calendarEnvironment& environment, uint32_t id, const std::string& startdate,
                                         const std::string& enddate, const std::string& starttime,
                                         const std::string& duration, const std::string& timeoffset,
                                         const std::string& repeat, const uniString::utf8& url, int32_t priority)
    : calendarEntry(environment, id, startdate, enddate, starttime, duration, timeoffset, repeat), m_url(url),
      m_priority(priority)
{
}

uniString::utf8 calendarEntry_relay::toXML(bool forFile) const
{
    // The url stands in an attribute, so it is escaped: a bare & from a query string would make
    // the saved element malformed.
    const std::string line = "<relay priority=\"" + toString(m_priority) + "\" url=\"" +
                             uniString::xmlEscapeUtf8(m_url).toStdString() + "\" />";
    return eventElement("relay", line, forFile);
}

uniString::utf8 calendarEntry_relay::debugString() const
{
    return uniString::utf8(" m_url=" + m_url.toStdString() + " " + " m_priority=" + toString(m_priority) + " ") +
           calendarEntry::debugString();
}

bool calendarEntry_relay::activate(const std::tm& nowRecord, std::time_t now, std::time_t start)
{
    environment().addRelay(m_url, m_priority);
    return calendarEntry::activate(nowRecord, now, start);
}

void calendarEntry_relay::deactivate()
{
    environment().removeRelay(m_url, m_priority);
    calendarEntry::deactivate();
}
