#pragma once
// Log lines of the HTTP client.

#include "base/logging/logChannel.h"

logChannel& httpClientLog();
