#pragma once
// Log lines of the encoders. They go to the process logger; a test may watch them through a hook.

#include <functional>
#include <string>

namespace encoderLog {

// type: 'E', 'W', 'I' or 'D'
void post(char type, const std::string& text);

inline void info(const std::string& text) { post('I', text); }
inline void warning(const std::string& text) { post('W', text); }
inline void error(const std::string& text) { post('E', text); }
inline void debug(const std::string& text) { post('D', text); }

using hook = std::function<void(char type, const std::string& text)>;
// replaces the logger as the destination (an empty hook restores it); called from any thread
void setHook(hook watcher);

} // namespace encoderLog
