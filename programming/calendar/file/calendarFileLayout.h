#pragma once
// The event elements of the calendar file in file order, so that a rewrite keeps what the operator
// wrote: an event read from the file is written back as it was read, an element the station could not
// use stays in its place, and only an operator's remove (or an event that has run its course) takes
// one out. Events added later have no element here and are written in their own form.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/files/fileFingerprint.h"
#include "programming/calendar/entries/calendarEntry.h"

class calendarFileLayout {
public:
    void clear();
    // the file as the station last read or wrote it
    void setSource(const std::string& path, const fileFingerprint& source);
    // true when path is that file and someone changed it since
    bool sourceChanged(const std::string& path) const;
    // An element read from the file, in file order, as a line of the file (it ends with a line end).
    // id: the event made from it, 0 when the reader skipped it. An empty text for an event: it is
    // written in its own form.
    void addRead(uint32_t id, const std::string& element);
    // the event is gone for good: its element is not written again
    void forget(uint32_t id);
    // The station dropped the event without being able to use it: its element stays in its place
    // (its own form when it has none from the file).
    void keep(uint32_t id, const std::string& ownForm);

    // Every piece of the file's events part in order: each event of the map and each kept element,
    // merged in their places.
    void forEachPiece(const calendarEntryMap& entries, const std::function<void(const std::string&)>& write) const;

private:
    struct element {
        // the id of its event, or of the event read last before it when it has none
        uint32_t position;
        bool ofEvent;
        std::string text;
    };

    std::vector<element> m_elements;
    uint32_t m_lastReadId = 0;
    std::string m_sourcePath;
    fileFingerprint m_source;
};
