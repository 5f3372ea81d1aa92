#include "metadata/replaygain/replayGainCalculator.h"

#include "base/threads/replayGainHeadStart.h"
#include "base/util/stopFlag.h"

int replayGainCalculator::operator()() {
    signalReplayGainEvent();
    waitForStop(-1);
    signalReplayGainEvent();
    return 0;
}
