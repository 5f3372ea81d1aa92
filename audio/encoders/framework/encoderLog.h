#pragma once
// Log lines of the encoders.

#include "base/logging/logChannel.h"

logChannel& encoderLog();

// a codec library's own message, as an encoder log line of that type ('E', 'W', 'I' or 'D'): the tag, then
// the text
void logKitMessage(const char* tag, char type, const char* text);
