/*
 * Extends the base event with a url and a priority and overrides its start, end and text forms, so
 * code that holds only a base pointer can run a relay event.
 */
#pragma once
// A relay event: while it runs, the source relay holds a request for another server's stream.

#include "programming/calendar/entries/calendarEntry.h"

class calendarEntry_relay : public calendarEntry {
public:
    calendarEntry_relay(calendarEnvironment& environment, uint32_t id, const std::string& startdate,
                        const std::string& enddate, const std::string& starttime, const std::string& duration,
                        const std::string& timeoffset, const std::string& repeat, const uniString::utf8& url,
                        int32_t priority);

    uniString::utf8 toXML(bool forFile) const override;
    uniString::utf8 debugString() const override;
    // Adding the request reports no failure, so the result is the one the base gives.
    bool activate(const std::tm& nowRecord, std::time_t now, std::time_t start) override;
    void deactivate() override;

    const uniString::utf8& url() const { return m_url; }
    int32_t priority() const { return m_priority; }

private:
    // Used again when the event ends, so it must still equal the url given at the start.
    uniString::utf8 m_url;
    int32_t m_priority;
};
