#include "metadata/replaygain/replayGainCalculator.h"

#include "base/util/stopFlag.h"
#include "base/threads/replayGainHeadStart.h"

int replayGainCalculator::operator()() {
    signalReplayGainEvent();
    waitForStop(-1);
    signalReplayGainEvent();
    return 0;
}
