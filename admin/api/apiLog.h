#pragma once
// Log lines of the admin interface.

#include "base/logging/logChannel.h"

logChannel& apiLog();
