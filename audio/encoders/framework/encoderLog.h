#pragma once
// Log lines of the encoders.

#include "base/logging/logChannel.h"

logChannel& encoderLog();

enum class kitLevel { error, warning, info, debug };

// a codec library's own message, as an encoder log line: the tag, then the text
void logKitMessage(const char* tag, kitLevel level, const char* text);
