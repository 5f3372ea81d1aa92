/*
 * Holds one log channel, made on first use and shared by its callers.
 */
#include "metadata/metadataLog.h"

logChannel& metadataLog()
{
    static logChannel channel;
    return channel;
}
