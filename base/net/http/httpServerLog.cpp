/*
 * Hands out one shared channel, created on the first call.
 */
#include "base/net/http/httpServerLog.h"

logChannel& httpServerLog()
{
    static logChannel channel;
    return channel;
}
