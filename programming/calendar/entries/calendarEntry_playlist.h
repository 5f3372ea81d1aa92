#pragma once
// A playlist event: while it runs, a registered playlist is queued with the playlist manager.

#include "programming/calendar/entries/calendarEntry.h"

class calendarEntry_playlist : public calendarEntry {
public:
    // loopatend: exactly "1" loops; shuffle: "1" on, "0" off, anything else follows the shuffle
    // option when the event starts; priority: decimal, 1 when empty
    calendarEntry_playlist(calendarEnvironment& environment, uint32_t id, const std::string& startdate,
                           const std::string& enddate, const std::string& starttime, const std::string& duration,
                           const std::string& timeoffset, const std::string& repeat, const std::string& loopatend,
                           const std::string& shuffle, const std::string& priority, const uniString::utf8& playlist);

    uniString::utf8 toXML(bool forFile) const override;
    uniString::utf8 debugString() const override;
    // false when the playlist manager could not queue the playlist
    bool activate(const std::tm& nowRecord, std::time_t now, std::time_t start) override;
    void deactivate() override;

    const uniString::utf8& playlist() const { return m_playlist; }

private:
    bool m_loopAtEnd;
    uint32_t m_shuffle;
    int32_t m_priority;
    uniString::utf8 m_playlist;
};
