#pragma once
// Log lines of the PCM path (resampler, cross-fader, distributor, DSP chains).

#include "base/logging/logChannel.h"

logChannel& pcmLog();
