/*
 * Defines the process-wide events and shared settings; only gStopEvent is built with true.
 */
#include "base/service/processEvents.h"

event gStopEvent(true);
event gNextSongEvent(false);
event gRotateLogEvent(false);
event gReloadPlaylistEvent(false);
event gToggleShuffleEvent(false);

std::atomic<bool> gDaemonMode{false};
uniString::utf8 gWorkingDirectory;
