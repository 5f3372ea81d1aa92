#pragma once
// Where the calendar file's reader puts the events it finds: the calendar manager's add operations
// (their bodies, as the manager holds its own lock while it loads). Every text is handed over as the
// file holds it, empty when absent; the sink fills defaults, checks, gives the id and logs the add.
// A thrown standard exception refuses that event: the reader skips it and goes on.

#include <cstdint>
#include <string>

#include "base/text/unicode/uniString.h"

class calendarFileSink {
public:
    virtual ~calendarFileSink() = default;

    virtual uint32_t addPlaylistEvent(const std::string& startdate, const std::string& enddate,
                                      const std::string& starttime, const std::string& duration,
                                      const std::string& timeoffset, const std::string& repeat,
                                      const std::string& loopatend, const std::string& shuffle,
                                      const std::string& priority, const uniString::utf8& playlist) = 0;
    virtual uint32_t addDJEvent(const std::string& startdate, const std::string& enddate,
                                const std::string& starttime, const std::string& duration,
                                const std::string& timeoffset, const std::string& repeat,
                                const std::string& archive, const uniString::utf8& djName) = 0;
    virtual uint32_t addRelayEvent(const std::string& startdate, const std::string& enddate,
                                   const std::string& starttime, const std::string& duration,
                                   const std::string& timeoffset, const std::string& repeat,
                                   const std::string& url, const std::string& priority) = 0;
};
