/*
 * Guards the look-ahead list at both ends, reading past it and growing it, and resets the whole
 * answer.
 */
#include "programming/playlists/entries/songRecord.h"

#include <stdexcept>
#include <string>

fileEntry songRecord::lookAheadEntry(std::size_t i) const {
    return i < m_lookAhead.size() ? m_lookAhead[i] : fileEntry();
}

void songRecord::addNext(const fileEntry& entry, std::size_t limit) {
    // Tested before the append: with a limit of 2 the third call throws and the two entries stay.
    if (m_lookAhead.size() >= limit)
        throw std::runtime_error("addNext look ahead list too large adding " +
                                 entry.fileEntryPath().toStdString());
    m_lookAhead.push_back(entry);
}

void songRecord::clear() {
    m_current.clear();
    m_lookAhead.clear();
    m_soon.clear();
}
