#pragma once
// Writing one frame: sync 0x5A, a zero byte, the type and the payload length (both 16-bit
// big-endian), the payload and a terminating zero byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/buffers/sendBuffer.h"

class zintFrame {
public:
    static constexpr uint8_t sync = 0x5A;
    static constexpr std::size_t headerBytes = 6;
    // the largest payload: a frame of it fills the 16384 bytes of a receive buffer
    static constexpr std::size_t maxPayload = 16377;
    static constexpr std::size_t maxFrameBytes = maxPayload + headerBytes + 1;

    // std::runtime_error "formMessage message payload N is too big" above maxPayload
    static std::array<uint8_t, headerBytes> header(uint16_t type, std::size_t payloadBytes);
    static std::string encode(uint16_t type, const void* payload, std::size_t payloadBytes);
    static std::string encode(uint16_t type, const std::string& payload)
    {
        return encode(type, payload.data(), payload.size());
    }

    // Which payloads end with a counted zero byte is part of the format: formatted numbers and
    // looked-up texts carry it, texts copied from settings or joined from strings do not.
    static std::string withNul(const std::string& text) { return text + std::string(1, '\0'); }

    // appends the whole frame or, through writeTHROW, throws its overflow error and appends nothing
    template <class Lock>
    static void appendTo(sendBuffer<Lock>& out, uint16_t type, const void* payload, std::size_t payloadBytes)
    {
        const std::string frame = encode(type, payload, payloadBytes);
        out.writeTHROW(frame.data(), frame.size(), false);
    }
};
