#pragma once
// The playlist manager's answer to "what plays next": the entry to play now, the entries that
// follow (next first) and the entry announced as coming soon. An empty current path means that
// nothing is there to play.

#include <cstddef>
#include <vector>

#include "programming/playlists/entries/fileEntry.h"

class songRecord {
public:
    songRecord() = default;

    fileEntry& current() { return m_current; }
    const fileEntry& current() const { return m_current; }

    std::vector<fileEntry>& lookAhead() { return m_lookAhead; }
    const std::vector<fileEntry>& lookAhead() const { return m_lookAhead; }
    // a copy of look-ahead entry i, or an empty entry past the end
    fileEntry lookAheadEntry(std::size_t i) const;
    // appends to the look-ahead, which may hold at most limit entries; throws
    // "addNext look ahead list too large adding " + path beyond that
    void addNext(const fileEntry& entry, std::size_t limit);

    fileEntry& soon() { return m_soon; }
    const fileEntry& soon() const { return m_soon; }

    void clear();

private:
    fileEntry m_current;
    std::vector<fileEntry> m_lookAhead;
    fileEntry m_soon;
};
