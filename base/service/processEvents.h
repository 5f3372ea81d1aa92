#pragma once
// The process-wide events that the signal thread sets and the main loop waits on.

#include <atomic>

#include "base/text/unicode/uniString.h"
#include "base/threads/event.h"

extern event gStopEvent;           // manual reset: SIGINT, SIGQUIT, SIGTERM, or the service's stop
extern event gNextSongEvent;       // auto reset: SIGWINCH
extern event gRotateLogEvent;      // auto reset: SIGHUP
extern event gReloadPlaylistEvent; // auto reset: SIGUSR1
extern event gToggleShuffleEvent;  // auto reset: SIGUSR2

// set once by the daemon verb before the fork
extern std::atomic<bool> gDaemonMode;
// recorded by the service's saveWorkingDirectory, with a trailing '/'
extern uniString::utf8 gWorkingDirectory;
