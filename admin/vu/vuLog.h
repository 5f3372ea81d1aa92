#pragma once
// Log lines of the VU meters.

#include "base/logging/logChannel.h"

logChannel& vuLog();
