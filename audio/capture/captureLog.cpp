#include "audio/capture/captureLog.h"

logChannel& captureLog()
{
    static logChannel channel;
    return channel;
}
