/*
 * Reports a command entry that a list had no right to run as one warning, with the list's name
 * escaped first.
 */
#include "programming/playlists/files/playlistCommandRight.h"

#include "base/text/outside/outsideText.h"
#include "programming/playlists/playlistLog.h"

void logIgnoredCommandEntry(const playlistCommandRight& right) {
    playlistLog().warning("[PLAYLISTMGR] Command entry ignored in playlist " +
                          logEscape(right.listName.toStdString()));
}
