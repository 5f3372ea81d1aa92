#include "metadata/replaygain/replayGainCalculator.h"

#include "base/util/stopFlag.h"
#include "programming/playlists/replayGainHeadStart.h"

int replayGainCalculator::operator()() {
    signalReplayGainEvent();
    while (!stopRequested()) sleepFor(0, 10000);
    signalReplayGainEvent();
    return 0;
}
