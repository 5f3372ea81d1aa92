#include "audio/encoders/framework/encoderLog.h"

logChannel& encoderLog()
{
    static logChannel channel;
    return channel;
}
