#pragma once
// Log lines of the title side: title scheduling, the title sinks and their requests.

#include "base/logging/logChannel.h"

logChannel& titlesLog();
