#pragma once
// The one thread that receives the process signals (they are blocked everywhere else) and turns
// each into one of the process events.

#include "base/threads/thread.h"

// the thread's body; returns false when it ends
bool signalThread();

extern Tthread<fthread_stub> gSignalThread;

void startSignalThread();
// Ends the signal thread and joins it. Only this ends it: a stop signal sets gStopEvent and the
// thread keeps listening, so a process that restarts in place stays stoppable.
void endSignalThread();
