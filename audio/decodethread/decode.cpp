#include "audio/decodethread/decode.h"

#include "base/util/stopFlag.h"

std::atomic<int32_t> nextTrackRequested{0};

int decode::operator()() {
    while (!stopRequested()) sleepFor(0, 10000);
    return 0;
}
