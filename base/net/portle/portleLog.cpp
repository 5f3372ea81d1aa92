/*
 * Builds the shared channel on the first call, then returns it.
 */
#include "base/net/portle/portleLog.h"

logChannel& portleLog() {
    static logChannel channel;
    return channel;
}
