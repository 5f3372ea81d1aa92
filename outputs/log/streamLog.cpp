/*
 * Hands out a single log channel, built on the first call.
 */
#include "outputs/log/streamLog.h"

logChannel& streamLog()
{
    static logChannel channel;
    return channel;
}
