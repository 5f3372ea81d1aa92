#include "audio/encoders/framework/encoderLog.h"

#include <string>

logChannel& encoderLog()
{
    static logChannel channel;
    return channel;
}

void logKitMessage(const char* tag, kitLevel level, const char* text)
{
    const std::string line = std::string(tag) + text;
    switch (level) {
    case kitLevel::error:
        encoderLog().error(line);
        break;
    case kitLevel::warning:
        encoderLog().warning(line);
        break;
    case kitLevel::debug:
        encoderLog().debug(line);
        break;
    case kitLevel::info:
        encoderLog().info(line);
        break;
    }
}
