#include "programming/playlists/replayGainHeadStart.h"

#include "base/threads/event.h"
#include "base/util/stopFlag.h"

namespace {

event& headStartEvent()
{
    static event theEvent(true);
    return theEvent;
}

} // namespace

void signalReplayGainEvent()
{
    headStartEvent().set();
}

bool waitReplayGainHeadStart()
{
    // waits in steps so that a stop during start-up never leaves a sender hanging here
    while (!headStartEvent().waitFor(100)) {
        if (stopRequested())
            return false;
    }
    return true;
}

bool replayGainHeadStartIsSet()
{
    return headStartEvent().waitFor(0);
}

void resetReplayGainHeadStart()
{
    headStartEvent().reset();
}
