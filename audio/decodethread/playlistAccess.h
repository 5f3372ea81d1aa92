#pragma once
// What the decode thread asks of the playlist side: the replay-gain head start, the next song and
// the upcoming-songs block of that song. The run binds the playlist manager; a test can stand in for it.

#include <functional>

#include "base/text/unicode/uniString.h"

// one answer of the playlist: the file to play and, asked once its title is made, the block that
// tells the songs coming after it
struct playlistSong {
    uniString::utf8 path; // empty: nothing to play now
    std::function<uniString::utf8()> extensionXml;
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
