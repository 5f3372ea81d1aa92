#pragma once
// The message types of the framed protocol. A reply carries the type of its request.

#include <cstdint>

namespace zintMessageType {

constexpr uint16_t authentication = 0x1001;
constexpr uint16_t broadcastSetup = 0x1002;
constexpr uint16_t negotiateBufferSize = 0x1003;
constexpr uint16_t standby = 0x1004;
constexpr uint16_t terminate = 0x1005;
constexpr uint16_t flushCachedMetadata = 0x1006;
constexpr uint16_t listenerAuthentication = 0x1007;
constexpr uint16_t maxPayloadSize = 0x1008;
constexpr uint16_t cipher = 0x1009;
constexpr uint16_t mimeType = 0x1040;
constexpr uint16_t fileTransferBegin = 0x1050;
constexpr uint16_t fileTransferData = 0x1051;
constexpr uint16_t icyName = 0x1100;
constexpr uint16_t icyGenre = 0x1101;
constexpr uint16_t icyUrl = 0x1102;
constexpr uint16_t icyPub = 0x1103;
constexpr uint16_t metadataXml = 0x3901;    // song form
constexpr uint16_t metadataXmlNew = 0x3902; // frame-id form
constexpr uint16_t mp3Data = 0x7000;
constexpr uint16_t vlbData = 0x8000;
constexpr uint16_t aacData = 0x8003;
constexpr uint16_t oggData = 0x8004;

} // namespace zintMessageType
