/*
 * Builds the XML block that announces the current song and those after it. upcomingSongsXml first
 * loads the tags into the caller's own record, then writes one line per entry. Each title comes
 * from the tags or, failing that, from the file name, and is escaped before it enters the block.
 * Loading must come first, because the titles read whatever tags the entries hold by then.
 */
#include "programming/playlists/upcoming/upcomingSongsXml.h"

#include <exception>
#include <string>
#include <vector>

#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "config/config.h"
#include "metadata/core/frameIds.h"
#include "metadata/display/formatDisplayTitle.h"
#include "metadata/xml/metadataXml.h"
#include "programming/playlists/playlistLog.h"

namespace {

void loadEntries(songRecord& record) {
    std::vector<fileEntry*> entries{&record.current()};
    for (fileEntry& next : record.lookAhead())
        entries.push_back(&next);
    entries.push_back(&record.soon());
    // One try covers the whole loop, so the first entry that throws leaves the later ones
    // unloaded; the block is still written.
    try {
        for (fileEntry* entry : entries)
            if (!entry->empty())
                entry->load();
    } catch (const std::exception& e) {
        playlistLog().warning("Could not load metadata because " + logEscape(e.what()));
    }
}

// escaped; text that is not UTF-8 is read as Latin-1 so the block stays well-formed
uniString::utf8 escapedTitle(const fileEntry& entry) {
    return uniString::xmlEscapeUtf8(uniString::validUtf8OrLatin1(displayTitleOfEntry(entry)));
}

uniString::utf8 titleLine(int seq, const fileEntry& entry) {
    return uniString::utf8("\t<title seq=\"" + toString(seq) + "\">") + escapedTitle(entry) +
           uniString::utf8("</title>\n");
}

} // namespace

uniString::utf8 displayTitleOfEntry(const fileEntry& entry) {
    const metadata& tags = entry.getMetadata();
    // Tags count only when they hold a title and the option is on; otherwise the path and the
    // configured pattern give the title.
    if (!tags.noTitle() && gOptions.usemetadata())
        return formatDisplayTitle(tags.getText(ID3V2::TPE1()), tags.getText(ID3V2::TALB()),
                                  tags.getText(ID3V2::TIT2()), uniString::utf8(), uniString::utf8());
    return titleFromFilename(entry.fileEntryPath(), gOptions.metadatapattern());
}

uniString::utf8 upcomingSongsXml(songRecord& record) {
    const int lookAhead = gOptions.nextlookahead();
    loadEntries(record);

    uniString::utf8 xml("<extension>\n");
    xml += titleLine(1, record.current());
    if (lookAhead > 0) {
        // Numbering goes on from the current song's 1, and empty entries use no number: A, empty,
        // B become 2 and 3.
        int seq = 2;
        for (const fileEntry& next : record.lookAhead())
            if (!next.empty())
                xml += titleLine(seq++, next);
        if (!record.soon().empty())
            xml += uniString::utf8("\t<soon>") + escapedTitle(record.soon()) + uniString::utf8("</soon>\n");
    }
    xml += uniString::utf8("</extension>\n");
    return xml;
}
