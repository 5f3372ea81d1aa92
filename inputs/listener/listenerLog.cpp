/*
 * Hands out one log channel, built at the first call.
 */
#include "inputs/listener/listenerLog.h"

logChannel& listenerLog()
{
    static logChannel channel;
    return channel;
}
