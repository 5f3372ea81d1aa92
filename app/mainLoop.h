#pragma once
// The main thread's loop: it sleeps on the wait list for at most a second, gives the calendar its
// time slice after every wake-up, then acts on the one entry that woke it.

#include <cstdint>
#include <vector>

#include "base/threads/win32SyncObject.h"

// what the main loop, and so the run, returns to have the program started again in this process
constexpr int restartExitCode = 45;

// Entries in this order: stop, next song, rotate log, reload playlist, toggle shuffle, the admin
// server's request event, the main event queue's event. Filled by run, emptied at its end.
extern std::vector<Win32SyncObject*> waitList;

// what waitList index 1 to 7 stands for
enum waitIndex : int {
    waitTimedOut = 0,
    waitStop = 1,
    waitNextSong = 2,
    waitRotateLog = 3,
    waitReloadPlaylist = 4,
    waitToggleShuffle = 5,
    waitAdminServer = 6,
    waitEventQueue = 7,
};

// One wake-up: waits at most 1000 ms, runs the calendar's time slice and acts on the first
// signalled entry. An admin restart sets result to 45 and the stop flag. Returns the index acted
// on (0 after a time-out).
int mainLoopPass(int& result);
// passes until the stop flag is set
void mainLoop(int& result);

void requestStop();
void requestNextSong();
void rotateLogs();
void requestPlaylistReload();
void toggleShuffle();
// the options djreplaygain / capturereplaygain onto the first stage of the DJ / capture chain
void applyDJReplayGain();
void applyCaptureReplayGain();
// one main event queue code; failures are logged, never thrown
void handleMsg(uint32_t code);
