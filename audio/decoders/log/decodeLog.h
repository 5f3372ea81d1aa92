#pragma once
// Log lines of the decode thread and of the decoders.

#include "base/logging/logChannel.h"

logChannel& decodeLog();
