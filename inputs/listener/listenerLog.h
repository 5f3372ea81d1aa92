#pragma once
// Log lines of the listeners of the live inputs and of the Flash policy answers.

#include "base/logging/logChannel.h"

logChannel& listenerLog();
