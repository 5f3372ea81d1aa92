#pragma once
// Log lines of the stream side: senders, pacing, the stall manager and the endpoint manager.

#include "base/logging/logChannel.h"

logChannel& streamLog();
