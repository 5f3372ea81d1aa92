#pragma once
// Log lines of the PCM path (resampler, cross-fader, distributor, DSP chains). They go to the process
// logger, where a test reads them with a log capture. The hook is left for the encoders' tests and
// the benchmarks, which still watch or silence these lines through it.

#include <functional>
#include <string>

namespace pcmLog {

// type: 'E', 'W', 'I' or 'D'
void post(char type, const std::string& text);

inline void info(const std::string& text) { post('I', text); }
inline void warning(const std::string& text) { post('W', text); }
inline void error(const std::string& text) { post('E', text); }
inline void debug(const std::string& text) { post('D', text); }

using hook = std::function<void(char type, const std::string& text)>;
// replaces the logger as the destination (an empty hook restores it); the hook may be called from any thread
void setHook(hook watcher);

} // namespace pcmLog
