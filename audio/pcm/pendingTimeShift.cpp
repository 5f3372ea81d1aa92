/*
 * Gives the shared time shift its storage, with nothing pending at start.
 */
#include "audio/pcm/pendingTimeShift.h"

std::atomic<double> pendingTimeShift{0.0};
