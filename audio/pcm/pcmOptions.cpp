#include "audio/pcm/pcmOptions.h"

#include "config/config.h"

namespace pcmOptions {

// the option is stored as unsigned, read from text the way atoi reads it: a negative setting comes back
// as its 32-bit pattern
int64_t xfadeSeconds() { return static_cast<int32_t>(gOptions.xfade()); }
bool resamplerDebug() { return gOptions.resamplerdebug(); }
bool gainDebug() { return gOptions.gaindebug(); }
bool applyReplayGain() { return gOptions.applyreplaygain(); }
double enhanceReplayGain() { return gOptions.enhancereplaygain(); }
double defaultReplayGain() { return gOptions.defaultreplaygain(); }

} // namespace pcmOptions
