/*
 * Gives all callers one channel, built on the first call.
 */
#include "programming/dj/djLog.h"

logChannel& djLog()
{
    static logChannel channel;
    return channel;
}
