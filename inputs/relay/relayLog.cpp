/*
 * Gives the relay code one shared log channel, built on first use.
 */
#include "inputs/relay/relayLog.h"

logChannel& relayLog()
{
    static logChannel channel;
    return channel;
}
