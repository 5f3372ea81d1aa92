/*
 * Formats the payload text of each request from the values passed in; nothing is kept or sent
 * here.
 */
#include "outputs/zint/zintRequests.h"

#include "base/text/outside/outsideText.h"
#include "outputs/zint/codec/xteaCipher.h"
#include "outputs/zint/codec/zintFrame.h"

std::string zintRequests::login(bool version21, int32_t streamId, const std::string& userId,
                                const std::string& password, const std::string& cipherKey)
{
    // cipherKey plays no part in version 2.
    if (!version21)
        return "2:" + std::to_string(streamId) + ":" + userId + ":" + password;
    return "2.1:" + std::to_string(streamId) + ":" + xteaCipher::hexEncipher(userId, cipherKey) + ":" +
           xteaCipher::hexEncipher(password, cipherKey);
}

std::string zintRequests::mimeType(const std::string& type)
{
    return zintFrame::withNul(type);
}

std::string zintRequests::broadcastSetup(int32_t bitrate)
{
    return zintFrame::withNul(std::to_string(bitrate) + ":" + std::to_string(bitrate));
}

std::string zintRequests::bufferSize(int32_t bitrate)
{
    // Integer division: 128000 gives "320:0", and a bitrate from 0 to 399 gives "0:0".
    return zintFrame::withNul(std::to_string(bitrate / 400) + ":0");
}

std::string zintRequests::maxPayload()
{
    return zintFrame::withNul(std::to_string(zintFrame::maxPayload) + ":0");
}

std::string zintRequests::icyText(const std::string& setting)
{
    // Without a zero byte find returns npos and the whole setting is kept. The cut comes before
    // the length limit, so bytes behind a zero never count towards it.
    const std::string text = setting.substr(0, setting.find('\0'));
    return utf8Prefix(text, icyTextBytes);
}

std::string zintRequests::icyPub(int32_t flag)
{
    return zintFrame::withNul(std::to_string(flag));
}

std::string zintRequests::fileTransferBegin(const std::string& kindName, int64_t length)
{
    return kindName + ":" + std::to_string(length);
}
