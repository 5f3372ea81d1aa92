#pragma once
// Log lines of the encoders.

#include "base/logging/logChannel.h"

logChannel& encoderLog();
