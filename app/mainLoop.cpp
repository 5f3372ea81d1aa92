/*
 * Turns signals, admin requests and queued codes into actions on the run's global objects.
 * mainLoop repeats mainLoopPass until the stop flag is set; a pass maps the index from the wait to
 * one request function, or for the event queue to handleMsg, which branches on the popped code.
 * The run must have created the calendar and filled the wait list before the first pass.
 */
#include "app/mainLoop.h"

#include <exception>

#include "app/eventQueue.h"
#include "app/mainLog.h"
#include "app/serverControl.h"
#include "app/webEvents.h"
#include "audio/capture/capture.h"
#include "audio/decodethread/decode.h"
#include "audio/dsp/dspManager.h"
#include "base/logging/logger.h"
#include "base/threads/waitForObjects.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "programming/calendar/calendarMgr.h"
#include "programming/playlists/playlistMgr.h"

std::vector<Win32SyncObject*> waitList;

namespace {

// Also bounds how late the loop notices a stop flag that was set without signalling an event.
constexpr int passTimeoutMs = 1000;


} // namespace

void requestStop() { setStopRequested(true); }

void requestNextSong() {
    mainLog().info("[MAIN] SIGWINCH; Next Song");
    nextTrackRequested = 1;
}

void rotateLogs() {
    mainLog().info("[MAIN] SIGHUP; Rotating Log File");
    gLogger->post(Wexo_logger::rotateMessage());
}

void requestPlaylistReload() {
    playlistReloadRequest = 1;
    // Without a playlist manager just the flag is set.
    if (playlistMgr* lists = gPlaylistMgr)
        lists->noteReloadRequested();
    mainLog().info("[MAIN] SIGUSR1; Reload Playlist");
}

void toggleShuffle() {
    try {
        const bool wasOn = gOptions.shuffle() != 0;
        gOptions.setOptions({{"shuffle", wasOn ? "0" : "1"}});
        // Reads the option back, so the line reports the value now in force rather than the one
        // asked for.
        mainLog().info(std::string("[MAIN] SIGUSR2; Toggle Shuffle ") + (gOptions.shuffle() != 0 ? "on" : "off"));
    } catch (const std::exception& failure) {
        mainLog().error(std::string("[MAIN] ") + failure.what());
    }
}

// Needs the DSP manager and its gain stages to exist already; there is no null check here.
void applyDJReplayGain() { gDspManager->djReplayGain(gOptions.djreplaygain()); }

void applyCaptureReplayGain() { gDspManager->captureReplayGain(gOptions.capturereplaygain()); }

void handleMsg(uint32_t code) {
    try {
        switch (code) {
        case mainMessage::captureStart:
            if (gCapture != nullptr)
                gCapture->start(gOptions.capturedevice(), gOptions.captureinput(), gOptions.capturesamplerate(),
                                gOptions.capturechannels());
            break;
        case mainMessage::captureStop:
            if (gCapture != nullptr) gCapture->stop();
            break;
        case mainMessage::adminServerRestart:
            mainLog().info("[MAIN] Admin server restart");
            restartAdminServer();
            break;
        case mainMessage::djServerRestart:
            mainLog().info("[MAIN] DJ server restart");
            restartDJServers();
            break;
        case mainMessage::vuImageReload:
            mainLog().info("[MAIN] VU image reload");
            reloadVUImages();
            break;
        case mainMessage::djReplayGainAdjust:
            mainLog().info("[MAIN] DJ replay gain adjust");
            applyDJReplayGain();
            break;
        case mainMessage::captureReplayGainAdjust:
            mainLog().info("[MAIN] Capture replay gain adjust");
            applyCaptureReplayGain();
            break;
        case mainMessage::flashPolicyServerRestart:
            mainLog().info("[MAIN] Flash policy server restart");
            restartFlashPolicyServer();
            break;
        case mainMessage::backupFileChanged:
            // Conversion is queued for the converter's thread, so the loop does not wait for it.
            queueSpecialFile(gOptions.serverbackupfile(), backupFile);
            break;
        case mainMessage::introFileChanged:
            queueSpecialFile(gOptions.serverintrofile(), introFile);
            break;
        // Code 0, which pop returns for an empty queue, ends here along with unknown codes.
        default:
            break;
        }
    } catch (const std::exception& failure) {
        mainLog().error(failure.what());
    } catch (...) {
        mainLog().error("handleMsg Unknown exception");
    }
}

int mainLoopPass(int& result) {
    // The result counts from 1, so waitList[0] comes back as waitStop and 0 is left for the
    // time-out.
    const int index = waitForObjects(static_cast<int>(waitList.size()), waitList.data(), false, passTimeoutMs);
    gCalendarMgr->timeSlice();
    switch (index) {
    case waitStop:
        requestStop();
        break;
    case waitNextSong:
        requestNextSong();
        break;
    case waitRotateLog:
        rotateLogs();
        break;
    case waitReloadPlaylist:
        requestPlaylistReload();
        break;
    case waitToggleShuffle:
        toggleShuffle();
        break;
    case waitAdminServer:
        if (handleWebEvent(gAdminServer)) {
            // result is written here alone, so after a plain stop the caller's own value stands.
            result = restartExitCode;
            setStopRequested(true);
        }
        break;
    case waitEventQueue:
        // One code per pass: with three queued the event stays set, and three passes handle them
        // with a calendar slice before each.
        handleMsg(gEventQueue->pop().code);
        break;
    default:
        break;
    }
    return index;
}

void mainLoop(int& result) {
    while (!stopRequested()) mainLoopPass(result);
}
