/*
 * Builds one shared log channel on first use, whatever the start-up order.
 */
#include "audio/pcm/pcmLog.h"

logChannel& pcmLog()
{
    static logChannel channel;
    return channel;
}
