#pragma once
// A DJ event: while it runs, the DJ account may go on air, with or without a recording.

#include "programming/calendar/entries/calendarEntry.h"

class calendarEntry_dj : public calendarEntry {
public:
    // archive: "1" on, "0" off, anything else follows the djcapture option when the event starts
    calendarEntry_dj(calendarEnvironment& environment, uint32_t id, const std::string& startdate,
                     const std::string& enddate, const std::string& starttime, const std::string& duration,
                     const std::string& timeoffset, const std::string& repeat, const std::string& archive,
                     const uniString::utf8& djName);

    uniString::utf8 toXML(bool forFile) const override;
    uniString::utf8 debugString() const override;
    // false when the DJ manager has no such account
    bool activate(const std::tm& nowRecord, std::time_t now, std::time_t start) override;
    void deactivate() override;

    const uniString::utf8& djName() const { return m_djName; }
    // 0 off, 1 on, 2 inherit
    uint32_t archive() const { return m_archive; }

private:
    uniString::utf8 m_djName;
    uint32_t m_archive;
};

