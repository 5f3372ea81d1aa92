#include "programming/playlists/files/playlistCommandRight.h"

#include "base/logging/logger.h"
#include "base/text/outside/outsideText.h"

void logIgnoredCommandEntry(const playlistCommandRight& right) {
    gLogger->post(Wexo_logger::warningMessage("[PLAYLISTMGR] Command entry ignored in playlist " +
                                              logEscape(right.listName.toStdString())));
}
