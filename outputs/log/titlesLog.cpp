/*
 * Gives its callers one shared log channel, made at first use.
 */
#include "outputs/log/titlesLog.h"

logChannel& titlesLog()
{
    static logChannel channel;
    return channel;
}
