#pragma once
// Log lines of the HTTP server framework.

#include "base/logging/logChannel.h"

logChannel& httpServerLog();
