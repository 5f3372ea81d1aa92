#pragma once
// Log lines of the DJ manager.

#include "base/logging/logChannel.h"

logChannel& djLog();
