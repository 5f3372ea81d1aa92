#pragma once
// Log lines of the source relay.

#include "base/logging/logChannel.h"

logChannel& relayLog();
