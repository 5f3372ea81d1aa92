/*
 * Hands out one shared log channel, created on first use.
 */
#include "config/configLog.h"

logChannel& configLog()
{
    static logChannel channel;
    return channel;
}
