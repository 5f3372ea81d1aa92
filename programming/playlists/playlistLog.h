#pragma once
// Log lines of the playlists (manager, list files, entries, the upcoming-songs answer).

#include "base/logging/logChannel.h"

logChannel& playlistLog();
