#include "programming/playlists/files/playlistCommandRight.h"

#include "base/logging/logger.h"

void logIgnoredCommandEntry(const playlistCommandRight& right) {
    gLogger->post(Wexo_logger::warningMessage("[PLAYLISTMGR] Command entry ignored in playlist " + right.listName));
}
