/*
 * Builds the shared log channel on first use, so start-up order does not matter.
 */
#include "app/mainLog.h"

logChannel& mainLog()
{
    static logChannel channel;
    return channel;
}
