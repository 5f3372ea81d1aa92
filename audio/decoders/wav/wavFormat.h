#pragma once
// The first 16 bytes of a RIFF "fmt " chunk, as the file holds them (little-endian).

#include <cstdint>

struct wavFormat {
    static constexpr uint32_t storedSize = 16;

    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;

    static wavFormat fromBytes(const uint8_t (&bytes)[storedSize]);
};

uint32_t littleEndian32(const uint8_t* bytes);
uint16_t littleEndian16(const uint8_t* bytes);
