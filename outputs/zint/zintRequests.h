#pragma once
// The payloads of the source's requests. Formatted numbers and looked-up texts carry a counted
// trailing zero byte; texts copied from settings or joined from strings do not.

#include <cstdint>
#include <string>

class zintRequests {
public:
    static constexpr std::size_t icyTextBytes = 255;

    static std::string cipher() { return "2.1"; }
    // version 2: "2:id:user:password" as given; version 2.1: "2.1:id:" and both enciphered
    static std::string login(bool version21, int32_t streamId, const std::string& userId, const std::string& password,
                             const std::string& cipherKey);
    static std::string mimeType(const std::string& type);
    static std::string broadcastSetup(int32_t bitrate);
    static std::string bufferSize(int32_t bitrate);
    static std::string maxPayload();
    // at most icyTextBytes bytes, ended early by a zero byte, never inside a UTF-8 sequence
    static std::string icyText(const std::string& setting);
    static std::string icyPub(int32_t flag);
    // "intro:40000"; length 0 clears the kind's file
    static std::string fileTransferBegin(const std::string& kindName, int64_t length);
};
