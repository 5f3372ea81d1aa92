/*
 * Queues a playlist for the run of a calendar event and withdraws it at the end. The event's id
 * links the two: the start hands it over with the playlist, and the end passes nothing but that
 * id. The settings arrive as texts and are turned into values at construction, except that an
 * inherited shuffle is looked up at each start. The base records a run only after the playlist was
 * accepted.
 */
#include "programming/calendar/entries/calendarEntry_playlist.h"

#include "base/util/numberText.h"
#include "programming/calendar/entries/calendarText.h"

// Only an empty priority gets the default of 1. Other text goes through leadingDecimal, so "5x"
// gives 5 and "abc" gives 0.
calendarEntry_playlist::calendarEntry_playlist(calendarEnvironment& environment, uint32_t id,
                                               const std::string& startdate, const std::string& enddate,
                                               const std::string& starttime, const std::string& duration,
                                               const std::string& timeoffset, const std::string& repeat,
                                               const std::string& loopatend, const std::string& shuffle,
                                               const std::string& priority, const uniString::utf8& playlist)
    : calendarEntry(environment, id, startdate, enddate, starttime, duration, timeoffset, repeat),
      m_loopAtEnd(loopatend == "1"), m_shuffle(inheritableChoice(shuffle)),
      m_priority(priority.empty() ? 1 : leadingDecimal(priority)), m_playlist(playlist)
{
}

uniString::utf8 calendarEntry_playlist::toXML(bool forFile) const
{
    const std::string line = std::string("<playlist loopatend=\"") + (m_loopAtEnd ? "1" : "0") + "\" shuffle=\"" +
                             inheritableChoiceText(m_shuffle) + "\" priority=\"" + toString(m_priority) + "\" >" +
                             uniString::xmlEscapeUtf8(m_playlist).toStdString() + "</playlist>";
    return eventElement("playlist", line, forFile);
}

uniString::utf8 calendarEntry_playlist::debugString() const
{
    return uniString::utf8(" m_playlist=" + m_playlist.toStdString() + " m_loopAtEnd=" + (m_loopAtEnd ? "1" : "0") +
                           " m_priority=" + toString(m_priority) + " m_shuffle=" + toString(m_shuffle) + " ") +
           calendarEntry::debugString();
}

bool calendarEntry_playlist::activate(const std::tm& nowRecord, std::time_t now, std::time_t start)
{
    // The option is a number here, and any value other than 0 turns shuffle on. A stored 0 or 1
    // decides without reading it.
    const bool shuffle = m_shuffle == 2 ? environment().shuffleOption() != 0 : m_shuffle == 1;
    // The manager is given now, while the start time goes only to the base. A duration of 0 means
    // that none was set.
    if (!environment().activatePlaylist(static_cast<int32_t>(id()), m_playlist, m_loopAtEnd, m_priority, shuffle,
                                        duration(), static_cast<int64_t>(now)))
        return false;
    return calendarEntry::activate(nowRecord, now, start);
}

void calendarEntry_playlist::deactivate()
{
    environment().deactivateByCalendarID(static_cast<int32_t>(id()));
    calendarEntry::deactivate();
}
