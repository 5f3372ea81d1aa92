/*
 * One shared channel, built on first use, takes the lines of all encoders.
 */
#include "audio/encoders/framework/encoderLog.h"

#include <string>

logChannel& encoderLog()
{
    static logChannel channel;
    return channel;
}

void logKitMessage(const char* tag, char type, const char* text)
{
    encoderLog().post(type, std::string(tag) + text);
}
