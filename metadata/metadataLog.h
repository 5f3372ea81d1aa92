#pragma once
// Log lines of the tag readers and the metadata answers.

#include "base/logging/logChannel.h"

logChannel& metadataLog();
