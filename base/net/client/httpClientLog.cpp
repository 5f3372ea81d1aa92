/*
 * Hands out one shared channel, built on the first call.
 */
#include "base/net/client/httpClientLog.h"

logChannel& httpClientLog()
{
    static logChannel channel;
    return channel;
}
