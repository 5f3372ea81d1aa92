#pragma once
// Log lines of the configuration (chooser, writer, change notifications).

#include "base/logging/logChannel.h"

logChannel& configLog();
