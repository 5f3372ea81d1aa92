/*
 * Turns process signals into events. The loop in signalThread takes one signal at a time with
 * sigwait and hands it to setFromSignal, which sets the matching event. endSignalThread raises
 * signalThreadQuit and sends a signal to wake the wait.
 */
#include "base/service/signalThread.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "base/service/processEvents.h"

namespace {

std::atomic<bool> signalThreadQuit{false};

void setFromSignal(int signalNumber) {
    switch (signalNumber) {
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
        SetEvent(gStopEvent);
        break;
    case SIGWINCH:
        SetEvent(gNextSongEvent);
        break;
    case SIGHUP:
        SetEvent(gRotateLogEvent);
        break;
    case SIGUSR1:
        SetEvent(gReloadPlaylistEvent);
        break;
    case SIGUSR2:
        SetEvent(gToggleShuffleEvent);
        break;
    default: // SIGPIPE, SIGCHLD
        break;
    }
}

} // namespace

Tthread<fthread_stub> gSignalThread(&signalThread);

bool signalThread() {
    while (!signalThreadQuit) {
        sigset_t signals;
        sigemptyset(&signals);
        for (int s : {SIGPIPE, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGCHLD, SIGWINCH, SIGUSR1, SIGUSR2})
            sigaddset(&signals, s);
        int signalNumber = 0;
        const int result = sigwait(&signals, &signalNumber);
        if (signalThreadQuit) break;
        // A failed sigwait counts as SIGTERM, so it asks the process to stop.
        setFromSignal(result == 0 ? signalNumber : SIGTERM);
    }
    return false;
}

void startSignalThread() {
    signalThreadQuit = false;
    gSignalThread.start("signal");
}

void endSignalThread() {
    if (!gSignalThread.isStarted()) return;
    // The flag must be set before the signal is sent: the woken thread tests it first, and would
    // otherwise take this SIGTERM for a stop request.
    signalThreadQuit = true;
    pthread_kill(gSignalThread.handle(), SIGTERM);
    gSignalThread.join();
}
