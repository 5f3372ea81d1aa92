#include "outputs/quelmar/streamHeaderBlock.h"

#include "config/config.h"

namespace streamHeaderBlock {

std::string headerValue(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0')
            out.push_back(c);
    return out;
}

std::string contentSubtype(const uniString::utf8& encoderName)
{
    const std::string name = encoderName.toStdString();
    return name == "mp3" ? std::string("mpeg") : name;
}

std::string build(int32_t bitrate, const uniString::utf8& encoderName)
{
    auto line = [](const char* key, const std::string& value) { return key + headerValue(value) + "\r\n"; };
    std::string block;
    block += line("icy-name:", gOptions.streamtitle().toStdString());
    block += line("icy-genre:", gOptions.genre().toStdString());
    block += line("icy-url:", gOptions.streamurl().toStdString());
    block += line("icy-irc:", gOptions.irc().toStdString());
    block += line("icy-icq:", gOptions.icq().toStdString());
    block += line("icy-zup:", gOptions.zup().toStdString());
    block += line("icy-pub:", std::to_string(gOptions.public_()));
    block += line("content-type:audio/", contentSubtype(encoderName));
    block += line("icy-prebuffer:", std::to_string((bitrate / 8) * 4));
    block += line("icy-br:", std::to_string(bitrate / 1000));
    block += "\r\n";
    return block;
}

} // namespace streamHeaderBlock
