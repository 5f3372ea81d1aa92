#pragma once
// The options the PCM path reads, each read anew at every call.

#include <cstdint>

namespace pcmOptions {

// cross-fade length in seconds; the stored value is read as signed, so a negative setting stays negative
int64_t xfadeSeconds();
bool resamplerDebug();
bool gainDebug();
bool applyReplayGain();
double enhanceReplayGain();
double defaultReplayGain();

} // namespace pcmOptions
