/*
 * Builds a frame as one string; encode takes the length check from header, so an oversized payload
 * throws before anything is copied.
 */
#include "outputs/zint/codec/zintFrame.h"

#include <stdexcept>

std::array<uint8_t, zintFrame::headerBytes> zintFrame::header(uint16_t type, std::size_t payloadBytes)
{
    // The largest payload let through, 16377, is 0x3FF9, so the 16-bit length field below cannot
    // overflow.
    if (payloadBytes > maxPayload)
        throw std::runtime_error(std::string("formMessage") + " message payload " + std::to_string(payloadBytes) +
                                 " is too big");
    return {sync,
            0x00,
            static_cast<uint8_t>(type >> 8),
            static_cast<uint8_t>(type & 0xFF),
            static_cast<uint8_t>(payloadBytes >> 8),
            static_cast<uint8_t>(payloadBytes & 0xFF)};
}

std::string zintFrame::encode(uint16_t type, const void* payload, std::size_t payloadBytes)
{
    const auto head = header(type, payloadBytes);
    std::string frame(reinterpret_cast<const char*>(head.data()), head.size());
    if (payloadBytes)
        frame.append(static_cast<const char*>(payload), payloadBytes);
    // The header's length leaves this byte out: 3 payload bytes make a 10-byte frame.
    frame.push_back('\0');
    return frame;
}
