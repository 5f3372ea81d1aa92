#pragma once
// The configuration's log lines. They go to the process logger; a test may watch them through a hook.

#include <functional>

#include "base/text/unicode/uniString.h"

namespace configLog {

// type: 'E', 'W', 'I' or 'D'
void post(char type, const uniString::utf8& text);

using hook = std::function<void(char type, const uniString::utf8& text)>;
// replaces the logger as the destination (an empty hook restores it); for tests
void setHook(hook watcher);

} // namespace configLog
