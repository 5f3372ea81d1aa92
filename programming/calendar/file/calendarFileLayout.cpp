/*
 * Remembers the elements of the calendar file and merges them with the current events when the
 * file is written. A load clears the list, sets the source and adds the elements in turn; forget
 * and keep adjust it as events go. The merge walks the list and the map side by side and relies on
 * both being in ascending id order.
 */
#include "programming/calendar/file/calendarFileLayout.h"

#include <algorithm>

void calendarFileLayout::clear()
{
    m_elements.clear();
    m_lastReadId = 0;
    m_sourcePath.clear();
    m_source = fileFingerprint();
}

void calendarFileLayout::setSource(const std::string& path, const fileFingerprint& source)
{
    m_sourcePath = path;
    m_source = source;
}

bool calendarFileLayout::sourceChanged(const std::string& path) const
{
    return path == m_sourcePath && m_source.changedOnDisk(path);
}

void calendarFileLayout::addRead(uint32_t id, const std::string& element)
{
    if (id != 0)
        m_lastReadId = id;
    // A skipped element takes the id of the event read before it: event 1, a skipped one and event
    // 2 get positions 1, 1 and 2. Ahead of the first event the position is 0.
    m_elements.push_back({m_lastReadId, id != 0, element});
}

void calendarFileLayout::forget(uint32_t id)
{
    m_elements.erase(std::remove_if(m_elements.begin(), m_elements.end(),
                                    [id](const element& e) { return e.ofEvent && e.position == id; }),
                     m_elements.end());
}

void calendarFileLayout::keep(uint32_t id, const std::string& ownForm)
{
    for (element& e : m_elements) {
        if (e.ofEvent && e.position == id) {
            // From here on the element is written without needing an entry in the map, and forget
            // no longer finds it.
            e.ofEvent = false;
            if (e.text.empty())
                e.text = ownForm;
            return;
        }
    }
    // an event added after the load: its place is after everything before its id
    const auto place = std::find_if(m_elements.begin(), m_elements.end(),
                                    [id](const element& e) { return e.position > id; });
    m_elements.insert(place, element{id, false, ownForm});
}

void calendarFileLayout::forEachPiece(const calendarEntryMap& entries,
                                      const std::function<void(const std::string&)>& write) const
{
    auto next = m_elements.begin();
    // Event elements passed over here have no entry in the map, so they are not written.
    const auto writeKeptBefore = [&](uint32_t id) {
        for (; next != m_elements.end() && next->position < id; ++next)
            if (!next->ofEvent)
                write(next->text);
    };
    for (const auto& entry : entries) {
        writeKeptBefore(entry.first);
        // An event without an element of its own leaves next where it is, for a later id to reach.
        if (next != m_elements.end() && next->ofEvent && next->position == entry.first) {
            write(next->text.empty() ? entry.second->toXML(true).toStdString() : next->text);
            ++next;
        } else {
            write(entry.second->toXML(true).toStdString());
        }
    }
    for (; next != m_elements.end(); ++next)
        if (!next->ofEvent)
            write(next->text);
}
