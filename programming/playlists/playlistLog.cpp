/*
 * Provides one shared channel, constructed on the first call.
 */
#include "programming/playlists/playlistLog.h"

logChannel& playlistLog()
{
    static logChannel channel;
    return channel;
}
