#pragma once
// Log lines of sound capture.

#include "base/logging/logChannel.h"

logChannel& captureLog();
