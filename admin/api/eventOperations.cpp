// Listing, adding, removing and aborting calendar events.

#include <stdexcept>

#include "admin/api/apiAnswer.h"
#include "admin/api/apiOperations.h"
#include "config/config.h"
#include "programming/calendar/calendarMgr.h"

namespace {

// Throws on a null gCalendarMgr, so the operations below call it inside their lambdas and need no
// null check.
calendarMgr& calendar() {
    if (gCalendarMgr == nullptr) throw std::runtime_error("no calendar");
    return *gCalendarMgr;
}

} // namespace

std::string apiListEvents(const apiFields& fields, const apiContext&) {
    return answerWithFailures(fields, [&](std::string& body) {
        // The calendar's text is added without escaping, so it must already be well-formed XML.
        body += "<data><eventlist>\n" + calendar().listEvents().toStdString() + "</eventlist></data>\n";
    });
}

std::string apiAddEvent(const apiFields& fields, const apiContext&) {
    return answerWithFailures(fields, [&](std::string& body) {
        // The written return type matters: without it the lambda would return a copy of each
        // string instead of a reference.
        const auto field = [&](const char* name) -> const std::string& { return fieldOf(fields, name); };
        const std::string& type = field("type");
        uint32_t id = 0;
        // The arguments are all strings matched by position, so swapping two, such as startdate
        // and enddate, would still compile. Keep them in the order the calendar method declares.
        if (type == "playlist") {
            id = calendar().addPlaylistEvent(field("startdate"), field("enddate"), field("starttime"), field("duration"),
                                             field("timeoffset"), field("repeat"), field("loopatend"), field("shuffle"),
                                             field("priority"), field("name"));
        } else if (type == "dj") {
            id = calendar().addDJEvent(field("startdate"), field("enddate"), field("starttime"), field("duration"),
                                       field("timeoffset"), field("repeat"), field("archive"), field("name"));
        } else if (type == "relay") {
            id = calendar().addRelayEvent(field("startdate"), field("enddate"), field("starttime"), field("duration"),
                                          field("timeoffset"), field("repeat"), field("url"), field("priority"));
        } else {
            // An empty type ends here too.
            throw std::runtime_error("Event type " + type + " is not supported.");
        }
        // Reached once the event was added; this id is what deleting or aborting the event later
        // takes.
        body += "<data><id>" + std::to_string(id) + "</id></data>";
    });
}

std::string apiDeleteEvent(const apiFields& fields, const apiContext&) {
    return answerWithFailures(fields, [&](std::string&) { calendar().removeEvent(fieldNumber(fields, "id")); });
}

std::string apiAbortEvent(const apiFields& fields, const apiContext&) {
    return answerWithFailures(fields, [&](std::string&) {
        // Leaving out the id aborts every event, so a caller who means one must send it.
        if (hasField(fields, "id"))
            calendar().abortEvent(fieldNumber(fields, "id"));
        else
            calendar().abortAllEvents();
    });
}
