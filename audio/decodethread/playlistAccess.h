#pragma once
// What the decode thread asks of the playlist side: the replay-gain head start, the next song and
// the upcoming-songs block of that song. The run binds the playlist manager; a test can stand in for it.

#include <functional>

#include "base/text/unicode/uniString.h"
#include "metadata/core/metadata.h"

// one answer of the playlist: the file to play and, asked once its title is made, the block that
// tells the songs coming after it
struct playlistSong {
    uniString::utf8 path; // empty: nothing to play now
    std::function<uniString::utf8()> extensionXml;
    // the tags the playlist read for this file, when the open descriptor is still the file they
    // were read from; false leaves the decoder to read them. Unset: the decoder reads them.
    std::function<bool(int fd, metadata& tags)> knownTags;
};

struct playlistAccess {
    // returns once the head start is given, or early at stop
    std::function<void()> waitHeadStart;
    // may throw std::runtime_error
    std::function<playlistSong()> nextSong;
    // installs what is called when the playlist may have something new to play (a list queued, a
    // reload asked); an empty function ends the calls. Unset: the playlist tells no changes.
    std::function<void(std::function<void()>)> setChangeObserver;
};
