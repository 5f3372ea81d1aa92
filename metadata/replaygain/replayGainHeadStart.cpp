#include "metadata/replaygain/replayGainHeadStart.h"

#include "base/threads/event.h"
#include "base/threads/eventWaiter.h"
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
    // the set or a stop wakes the wait, so a stop during start-up never leaves a sender hanging here
    eventWaiter waiter;
    headStartEvent().addWaiter(&waiter);
    stopWakeRegistration onStop([&waiter] { waiter.notify(); });
    bool started = false;
    for (;;) {
        waiter.rearm();
        if (headStartEvent().waitFor(0)) {
            started = true;
            break;
        }
        if (stopRequested()) break;
        waiter.waitNotified(-1);
    }
    headStartEvent().removeWaiter(&waiter);
    return started;
}

bool replayGainHeadStartIsSet()
{
    return headStartEvent().waitFor(0);
}

void resetReplayGainHeadStart()
{
    headStartEvent().reset();
}
