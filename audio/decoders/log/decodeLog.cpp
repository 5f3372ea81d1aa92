#include "audio/decoders/log/decodeLog.h"

logChannel& decodeLog()
{
    static logChannel channel;
    return channel;
}
