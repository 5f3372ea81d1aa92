#pragma once
// Log lines of Portle servers: the refused and turned-away connections, counted once a minute.

#include "base/logging/logChannel.h"

logChannel& portleLog();
