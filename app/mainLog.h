#pragma once
// Log lines of the process's own start, main loop and stop.

#include "base/logging/logChannel.h"

logChannel& mainLog();
