#pragma once
// What the decode thread asks of the playlist side: the replay-gain head start, the next song and
// the upcoming-songs block of a song record. The running program uses the playlist manager; a test
// can stand in for it.

#include <functional>

#include "base/text/unicode/uniString.h"
#include "programming/playlists/entries/songRecord.h"

struct playlistAccess {
    // returns once the head start is given, or early at stop
    std::function<void()> waitHeadStart;
    // an empty current path: nothing to play now; may throw std::runtime_error
    std::function<songRecord()> nextSong;
    // loads the record's entries as needed
    std::function<uniString::utf8(songRecord&)> extensionXml;
};

// the playlist manager of the run (gPlaylistMgr), asked anew at every call
playlistAccess playlistManagerAccess();
